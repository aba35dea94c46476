/*
 * Starts Xvfb, and openbox when asked, as child processes and ends them with the object that holds
 * their pids. start() learns the display number through a pipe, builds DISPLAY for openbox from it
 * and polls with wmctrl until the window manager answers; one deadline covers both waits. A pid of
 * -1 means there is nothing to stop, and a move hands the pids over so that a single object stops
 * each child.
 */
#include "tests/support/xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tarvelo::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The result points into the strings of `args`, so these must outlive it unchanged; the final null
// ends the list for exec.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args)
    out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Environment of this process with DISPLAY replaced.
std::vector<std::string> env_with_display(const std::string& display) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0)
      out.emplace_back(*e);
  out.push_back("DISPLAY=" + display);
  return out;
}

// Takes both lists by value so that the strings behind argv and envp live through the call. The
// caller keeps `actions` and destroys it; -1 means the program could not be started.
pid_t spawn(std::vector<std::string> args,
            std::vector<std::string> env,
            posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv = argv_of(args);
  std::vector<char*> envp = argv_of(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0)
    return -1;
  return pid;
}

// SIGTERM first, SIGKILL after five seconds, and the child is reaped either way. The guard
// matters: kill() with 0 or -1 would signal a whole group of processes.
void stop_child(pid_t& pid) {
  if (pid <= 0)
    return;
  ::kill(pid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid = -1;
}

// A true answer also reaps the child, so its pid must not be signalled afterwards: the system may
// give it to another process.
bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// True once a window manager answers on `display` (wmctrl -m).
bool window_manager_ready(const std::string& display) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = spawn({"wmctrl", "-m"}, env_with_display(display), &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (pid <= 0)
    return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::expected<XServer, std::string> XServer::start(Options options) {
  int fds[2];
  // Close-on-exec keeps both ends out of children; the copy made on fd 3 below does not inherit
  // the flag and stays open in Xvfb.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server writes its display number to fd 3.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  XServer server;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    env.emplace_back(*e);
  server.xvfb_ = spawn(
      {"Xvfb", "-displayfd", "3", "-screen", "0", options.screen, "-nolisten", "tcp", "-noreset"},
      env, &actions);
  // The parent's write end closes next, so that read() reports end of file if Xvfb dies, instead
  // of waiting for the deadline.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (server.xvfb_ <= 0) {
    ::close(fds[0]);
    return std::unexpected(std::string("cannot start Xvfb"));
  }

  const auto deadline = Clock::now() + options.start_limit;
  std::string number;
  // The number may arrive in pieces, such as "9" and then "9\n"; the newline marks it complete.
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      break;
    // `left` is at least 1 here; a negative timeout would make poll() wait without limit.
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char buf[32];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0)
      break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
    number.pop_back();
  if (number.empty())
    return std::unexpected(std::string("Xvfb gave no display number in time"));
  server.display_ = ":" + number;

  if (options.window_manager) {
    posix_spawn_file_actions_t wm_actions;
    posix_spawn_file_actions_init(&wm_actions);
    posix_spawn_file_actions_addopen(&wm_actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&wm_actions, 2, "/dev/null", O_WRONLY, 0);
    server.window_manager_ =
        spawn({"openbox", "--sm-disable"}, env_with_display(server.display_), &wm_actions);
    posix_spawn_file_actions_destroy(&wm_actions);
    if (server.window_manager_ <= 0)
      return std::unexpected(std::string("cannot start openbox"));
    while (!window_manager_ready(server.display_)) {
      if (Clock::now() > deadline || exited(server.window_manager_)) {
        server.window_manager_ = -1;
        return std::unexpected(std::string("openbox did not come up in time"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return server;
}

// The source is left with -1 for both pids, so its destructor stops nothing.
XServer::XServer(XServer&& other) noexcept
    : xvfb_(std::exchange(other.xvfb_, -1)),
      window_manager_(std::exchange(other.window_manager_, -1)),
      display_(std::move(other.display_)) {}

XServer& XServer::operator=(XServer&& other) noexcept {
  if (this != &other) {
    stop();
    xvfb_ = std::exchange(other.xvfb_, -1);
    window_manager_ = std::exchange(other.window_manager_, -1);
    display_ = std::move(other.display_);
  }
  return *this;
}

XServer::~XServer() {
  stop();
}

// The window manager is a client of the server, so it goes first, while its display still exists.
void XServer::stop() {
  stop_child(window_manager_);
  stop_child(xvfb_);
}

}  // namespace tarvelo::e2e
