// Runs a program as a child process with a fixed argument list (never a
// shell), bounded in time, memory and output, and collects what it writes
// on its standard output.
//
// Rules that always hold:
//  1. The child gets no standard input (/dev/null), its standard error goes
//     to /dev/null, and it inherits no other descriptor of this process.
//  2. Its address space is capped at limits.memory_bytes and its CPU time
//     at limits.seconds (setrlimit, before exec).
//  3. A child still running after limits.seconds of wall time, or writing
//     more than limits.max_output bytes, is killed (SIGKILL); either way it
//     is always waited for, so no zombie stays behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "util/error.h"

namespace kivo {

struct ChildLimits {
  int seconds = 20;
  size_t memory_bytes = size_t{1} << 30;
  size_t max_output = size_t{32} << 20;
};

struct ChildResult {
  int exit_status = -1;  // the status the child exited with; -1 when killed
  bool timed_out = false;
  bool output_too_large = false;
  std::string output;  // its standard output, at most max_output bytes
};

// Runs argv[0] (an absolute path) with argv as its arguments. Errors only
// when the child cannot be started or watched: "start <program>: ...".
// Safe to call from several threads at once.
Result<ChildResult> RunChild(const std::vector<std::string>& argv, const ChildLimits& limits);

}  // namespace kivo
