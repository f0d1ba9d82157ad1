#include "util/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kivo {

namespace {

// Between fork and exec only async-signal-safe calls are made: the parent
// has other threads whose locks the child's copy may hold.
[[noreturn]] void ExecChild(char* const* argv, int out_fd, const ChildLimits& limits) {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(null_fd, 2) < 0) {
    ::_exit(127);
  }
  ::syscall(SYS_close_range, 3U, ~0U, 0U);
  const rlimit memory{limits.memory_bytes, limits.memory_bytes};
  const rlimit cpu{static_cast<rlim_t>(limits.seconds), static_cast<rlim_t>(limits.seconds)};
  if (::setrlimit(RLIMIT_AS, &memory) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0) ::_exit(127);
  ::execv(argv[0], argv);
  ::_exit(127);
}

using Clock = std::chrono::steady_clock;

// Reads the child's output until it closes its end, the deadline passes or
// the output goes over its limit.
void Collect(int fd, Clock::time_point deadline, const ChildLimits& limits, ChildResult& result) {
  char buf[64 * 1024];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      return;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      result.timed_out = ready == 0;
      return;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (result.output.size() + static_cast<size_t>(n) > limits.max_output) {
      result.output_too_large = true;
      return;
    }
    result.output.append(buf, static_cast<size_t>(n));
  }
}

// Waits for the child to end, killing it at the deadline (it may have
// closed its output and gone on running). Gives its exit status, or -1.
int Reap(pid_t pid, Clock::time_point deadline, ChildResult& result) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    ::usleep(2000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Result<ChildResult> RunChild(const std::vector<std::string>& argv, const ChildLimits& limits) {
  const std::string context = "start " + (argv.empty() ? std::string("nothing") : argv[0]);
  if (argv.empty()) return Fail(context + ": no program");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(context + ": " + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int saved = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return Fail(context + ": " + std::strerror(saved));
  }
  if (pid == 0) ExecChild(args.data(), fds[1], limits);
  ::close(fds[1]);

  const auto deadline = Clock::now() + std::chrono::seconds(limits.seconds);
  ChildResult result;
  Collect(fds[0], deadline, limits, result);
  ::close(fds[0]);
  if (result.timed_out || result.output_too_large) ::kill(pid, SIGKILL);
  result.exit_status = Reap(pid, deadline, result);
  return result;
}

}  // namespace kivo
