/*
 * Runs the body in a fork that writes its report lines into a pipe, while the parent polls the
 * other end. End of stream closes the reading side, and reap then collects the exit status with
 * waitpid.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tests/support/child_process.h"

namespace tarvelo::testing {

namespace {

int g_report_fd = -1;

void report_line(std::string_view kind, std::string_view text) {
  std::string line = std::string(kind) + " " + std::string(text) + "\n";
  [[maybe_unused]] ssize_t n = ::write(g_report_fd, line.data(), line.size());
}

}  // namespace

struct Child::Running {
  int fd = -1;  // the read end of the child's reports
};

void fail(std::string_view text) {
  report_line("FAIL", text);
}

void note(std::string_view text) {
  report_line("NOTE", text);
}

Child::Child(std::function<void()> body) : running_(std::make_unique<Running>()) {
  int fds[2];
  // O_CLOEXEC keeps programs that the body executes from inheriting the write end; otherwise the
  // parent would see no end of stream while one of them lives.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome_.failures.push_back("no pipe for the child");
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    g_report_fd = fds[1];
    body();
    fail("the scenario returned instead of ending the process");
    ::_exit(97);
  }
  ::close(fds[1]);
  running_->fd = fds[0];
  if (pid_ < 0)
    outcome_.failures.push_back("the child could not be started");
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (running_->fd >= 0)
    ::close(running_->fd);
}

bool Child::read_some(std::chrono::steady_clock::time_point deadline) {
  // A reference, so the -1 stored at end of stream also tells later calls and the destructor that
  // the descriptor is closed.
  int& fd = running_->fd;
  if (fd < 0)
    return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0)
    return false;
  pollfd p{fd, POLLIN, 0};
  // Waits at most 200 ms a call. A quiet pipe answers true with nothing read, and the caller's
  // loop comes back until the deadline.
  if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 200))) == 0)
    return true;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) {
    ::close(fd);
    fd = -1;
    return false;
  }
  take(std::string_view(buf, static_cast<std::size_t>(n)));
  return true;
}

bool process_exists(int pid) {
  // Signal 0 only tests for the process; a pid of 0 or below would address process groups.
  return pid > 0 && ::kill(pid, 0) == 0;
}

bool kill_process(int pid) {
  return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

bool Child::reap(std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  while (pid_ > 0) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A collected pid may be given to another process, so it is dropped before the destructor
      // could kill it.
      pid_ = -1;
      if (WIFEXITED(status))
        outcome_.exit_code = WEXITSTATUS(status);
      if (WIFSIGNALED(status))
        outcome_.signal = WTERMSIG(status);
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tarvelo::testing
