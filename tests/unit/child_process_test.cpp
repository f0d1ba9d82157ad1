// Child processes: what comes back, and that every limit ends the child.
#include "util/child_process.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(RunChildTest, OutputStatusAndLimits) {
  struct Case {
    std::string what;
    std::vector<std::string> argv;
    ChildLimits limits;
    int exit_status;
    bool timed_out;
    bool output_too_large;
    std::string output;
  };
  const ChildLimits quick{.seconds = 1, .memory_bytes = size_t{256} << 20, .max_output = 1024};
  const Case cases[] = {
      {"output", {"/bin/echo", "a b"}, quick, 0, false, false, "a b\n"},
      {"no shell", {"/bin/echo", "$HOME;", "`id`"}, quick, 0, false, false, "$HOME; `id`\n"},
      {"failure", {"/bin/false"}, quick, 1, false, false, ""},
      {"no such program", {"/nonexistent/program"}, quick, 127, false, false, ""},
      {"stdin is empty", {"/bin/cat"}, quick, 0, false, false, ""},
      {"too slow", {"/bin/sleep", "30"}, quick, -1, true, false, ""},
      {"too much output", {"/usr/bin/yes"}, quick, -1, false, true, ""},
      // Closes its output at once, then would run on.
      {"slow after output", {"/bin/sh", "-c", "exec >&-; sleep 30"}, quick, -1, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = RunChild(c.argv, c.limits);
    ASSERT_TRUE(run.has_value()) << run.error().message();
    EXPECT_EQ(run->exit_status, c.exit_status);
    EXPECT_EQ(run->timed_out, c.timed_out);
    EXPECT_EQ(run->output_too_large, c.output_too_large);
    if (!c.output_too_large) {
      EXPECT_EQ(run->output, c.output);
    }
  }
}

TEST(RunChildTest, MemoryLimitHolds) {
  // A shell that asks for far more than its limit fails instead.
  auto run = RunChild({"/bin/sh", "-c", "x=$(head -c 100000000 /dev/zero | tr '\\0' a); echo $x"},
                      {.seconds = 10, .memory_bytes = size_t{32} << 20, .max_output = 1024});
  ASSERT_TRUE(run.has_value());
  EXPECT_NE(run->exit_status, 0);
  EXPECT_FALSE(run->output_too_large);
}

}  // namespace
}  // namespace kivo
