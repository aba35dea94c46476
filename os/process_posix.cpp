/*
 * Starts child processes with fork and execve and collects their exit status and captured output.
 * launch prepares the program path, argv, environment and descriptors before forking, then reads a
 * report pipe to learn whether exec succeeded. The Process it returns owns an Impl with the pid,
 * the capture pipes and their buffers. The waiting methods mix reaping with emptying those pipes,
 * so a child with much to say is not stuck on a full one. Once a status is stored, later waits
 * answer from it and kill sends nothing. run_captured joins these steps under an optional time
 * limit.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "os/process.h"
#include "os/system.h"
#include "os/text.h"

extern char** environ;

namespace os {
namespace {

constexpr const char* kWaitError = "No se pudo esperar al proceso: ";
constexpr const char* kKillError = "No se pudo detener el proceso: ";

std::string errno_text(int error) {
  return utf8_lossy(std::strerror(error));
}

// Closes a descriptor once, on every path out.
struct Fd {
  // -1 means no descriptor; launch takes it as "let the child inherit this stream".
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
};

// Folders can carry execute permission too, so the regular-file test keeps a directory from
// matching.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Looks a bare name up on the shell's own PATH, as the system's launcher does
// (the child's additions do not change where its program is found).
std::optional<std::string> find_program(const std::string& program) {
  std::error_code ec;
  // The child changes folder before exec, which would break a relative path, so results are
  // anchored to the parent's current folder.
  auto absolute = [&](const std::string& p) {
    auto a = std::filesystem::absolute(p, ec);
    return ec ? p : a.string();
  };
  // A name with a slash skips PATH and is not checked here; launch learns from the failed exec if
  // it cannot run.
  if (program.find('/') != std::string::npos)
    return absolute(program);
  std::string path = get_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  // `<=` lets an empty last entry count: with "/bin:" the second round starts at 5, the size, and
  // searches the current folder.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos)
      end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty())
      dir = ".";
    std::string candidate = dir + "/" + program;
    if (is_executable_file(candidate))
      return absolute(candidate);
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& additions) {
  // Inherited entries with these names are dropped; a name listed twice would leave it to the
  // child which value it sees.
  std::set<std::string> replaced;
  for (const auto& [name, value] : additions)
    replaced.insert(name);
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string name(entry.substr(0, eq));
    if (!replaced.contains(name))
      out.emplace_back(entry);
  }
  // The last of repeated names wins, as with successive assignments.
  std::set<std::string> seen;
  std::vector<std::string> tail;
  // Walking backwards, A=1, B=2, A=3 keeps A=3 and B=2; the reversed insert below then appends
  // B=2, A=3.
  for (auto it = additions.rbegin(); it != additions.rend(); ++it) {
    if (seen.insert(it->first).second)
      tail.push_back(it->first + "=" + it->second);
  }
  out.insert(out.end(), tail.rbegin(), tail.rend());
  return out;
}

// An empty Fd leaves the stream inherited; for Capture it is a placeholder that launch replaces
// with a pipe's write end.
std::expected<Fd, std::string> open_target(const Stream& s, int which) {
  switch (s.kind) {
    case Stream::Kind::Inherit:
      return Fd();
    case Stream::Kind::Null: {
      int fd = ::open("/dev/null", (which == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0)
        return std::unexpected("/dev/null: " + errno_text(errno));
      return Fd(fd);
    }
    case Stream::Kind::File: {
      // O_APPEND sends each write to the current end, so two streams opened on the same file do
      // not overwrite each other.
      int fd = ::open(s.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0)
        return std::unexpected(utf8_lossy(s.file.string()) + ": " + errno_text(errno));
      return Fd(fd);
    }
    case Stream::Kind::Capture:
      return Fd();
    case Stream::Kind::Descriptor: {
      // Numbering the copy from 3 up keeps the child's dup2 onto 0, 1 and 2 from overwriting it
      // before its turn, even when stdout and stderr are swapped.
      int fd = ::fcntl(s.descriptor, F_DUPFD_CLOEXEC, 3);
      if (fd < 0)
        return std::unexpected(errno_text(errno));
      return Fd(fd);
    }
  }
  return Fd();
}

// Reads what a pipe holds now; false once it has reached its end.
bool drain(int fd, std::string& into) {
  // The descriptor must be nonblocking: the loop stops on EAGAIN, where a blocking read would
  // hang.
  std::array<char, 8192> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      into.append(buf.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0)
      return false;
    if (errno == EINTR)
      continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Sets the code or the signal, not both: `exit 75` gives code 75, while death by SIGKILL gives
// only a signal.
ExitStatus decode_status(int status) {
  ExitStatus s;
  if (WIFEXITED(status))
    s.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    s.signal = WTERMSIG(status);
  return s;
}

}  // namespace

// State of one child. `status` stays empty until the child is reaped; from then on `pid` must not
// be waited on or signalled.
struct Process::Impl {
  pid_t pid = -1;
  std::optional<ExitStatus> status;
  Fd out_pipe;
  Fd err_pipe;
  std::string out;
  std::string err;

  // Moves whatever the captured pipes hold into the buffers, waiting up to
  // `wait_ms` for something to arrive.
  void pump(int wait_ms) {
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    if (out_pipe.fd >= 0)
      fds[n++] = {out_pipe.fd, POLLIN, 0};
    if (err_pipe.fd >= 0)
      fds[n++] = {err_pipe.fd, POLLIN, 0};
    // With no pipe left to poll, the wait is slept out, so the loops calling this do not spin.
    if (n == 0) {
      if (wait_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      return;
    }
    int r = ::poll(fds.data(), n, wait_ms);
    if (r <= 0)
      return;
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up without data must be handled too: drain then finds the end and the pipe is
      // closed, or poll would keep returning at once.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      bool is_out = fds[i].fd == out_pipe.fd;
      if (!drain(fds[i].fd, is_out ? out : err))
        (is_out ? out_pipe : err_pipe).reset();
    }
  }

  // After the child has ended: its pipes reach their end unless a grandchild
  // still holds them, so waiting for the end is bounded.
  void finish_capture() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while ((out_pipe.fd >= 0 || err_pipe.fd >= 0) && std::chrono::steady_clock::now() < deadline)
      pump(20);
    // Closes even a pipe still held elsewhere, so the buffers stop changing once a status has been
    // returned.
    out_pipe.reset();
    err_pipe.reset();
  }

  // True once the child has ended, false if it still runs and `block` is off. The stored status is
  // checked first because a child can be reaped just once.
  std::expected<bool, std::string> reap(bool block) {
    if (status)
      return true;
    for (;;) {
      int st = 0;
      pid_t r = ::waitpid(pid, &st, block ? 0 : WNOHANG);
      if (r == pid) {
        status = decode_status(st);
        finish_capture();
        return true;
      }
      if (r == 0)
        return false;
      if (errno == EINTR)
        continue;
      return std::unexpected(std::string(kWaitError) + errno_text(errno));
    }
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from Process has no Impl; its other methods must not be called until it is assigned
// again.
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

int Process::pid() const {
  return impl_->pid;
}

std::expected<std::optional<ExitStatus>, std::string> Process::try_wait() {
  // Reading first frees room in a full pipe, so a caller that only polls here does not hold the
  // child up.
  impl_->pump(0);
  auto r = impl_->reap(false);
  if (!r)
    return std::unexpected(r.error());
  if (!*r)
    return std::optional<ExitStatus>();
  return impl_->status;
}

std::expected<ExitStatus, std::string> Process::wait() {
  // With nothing to capture, a blocking waitpid is enough. Otherwise the child could block on a
  // full pipe and not exit, hence the loop below.
  if (impl_->out_pipe.fd < 0 && impl_->err_pipe.fd < 0) {
    auto r = impl_->reap(true);
    if (!r)
      return std::unexpected(r.error());
    return *impl_->status;
  }
  for (;;) {
    auto r = impl_->reap(false);
    if (!r)
      return std::unexpected(r.error());
    if (*r)
      return *impl_->status;
    impl_->pump(10);
  }
}

// The child is checked before the clock, so a zero limit still gets one look. Running out of time
// returns an empty status and leaves the child running.
std::expected<std::optional<ExitStatus>, std::string> Process::wait_for(
    std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto r = impl_->reap(false);
    if (!r)
      return std::unexpected(r.error());
    if (*r)
      return impl_->status;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::optional<ExitStatus>();
    // Waits in slices: 50 ms left gives at most 10, 3 ms left at most 3, so an exit is noticed
    // soon.
    impl_->pump(static_cast<int>(std::min<long long>(left.count(), 10)));
  }
}

std::expected<void, std::string> Process::kill() {
  // A reaped child's number may already belong to someone else.
  if (impl_->status)
    return {};
  // ESRCH means the process is already gone, which is the result wanted. The status still has to
  // be collected by a wait.
  if (::kill(impl_->pid, SIGKILL) != 0 && errno != ESRCH)
    return std::unexpected(std::string(kKillError) + errno_text(errno));
  return {};
}

const std::string& Process::captured_stdout() const {
  return impl_->out;
}

const std::string& Process::captured_stderr() const {
  return impl_->err;
}

std::expected<Process, std::string> launch(const LaunchOptions& options) {
  auto program = find_program(options.program);
  if (!program)
    return std::unexpected(errno_text(ENOENT));

  std::vector<std::string> args;
  // argv[0] is the name as asked for; execve gets the resolved path separately.
  args.push_back(options.program);
  // A raw command line replaces `args` and reaches the child as one unsplit argument.
  if (options.raw_command_line)
    args.push_back(*options.raw_command_line);
  else
    args.insert(args.end(), options.args.begin(), options.args.end());
  // These pointers lead into the strings of `args`, which must stay unchanged until exec. They are
  // built now because allocating after fork is not async-signal-safe.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env = child_environment(options.env_additions);
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string workdir = options.working_dir ? options.working_dir->string() : std::string();

  Fd in_fd;
  if (options.stdin_null) {
    auto f = open_target(Stream::null(), 0);
    if (!f)
      return std::unexpected(f.error());
    in_fd = std::move(*f);
  }
  auto out_fd = open_target(options.stdout_to, 1);
  if (!out_fd)
    return std::unexpected(out_fd.error());
  auto err_fd = open_target(options.stderr_to, 2);
  if (!err_fd)
    return std::unexpected(err_fd.error());

  auto impl = std::make_unique<Process::Impl>();
  Fd out_write, err_write;
  auto make_pipe = [&](Fd& read_end, Fd& write_end) -> std::expected<void, std::string> {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
      return std::unexpected(errno_text(errno));
    // Only the read end becomes nonblocking; the child's writes should still wait when the pipe is
    // full.
    read_end = Fd(p[0]);
    write_end = Fd(p[1]);
    ::fcntl(p[0], F_SETFL, O_NONBLOCK);
    return {};
  };
  if (options.stdout_to.kind == Stream::Kind::Capture) {
    if (auto r = make_pipe(impl->out_pipe, out_write); !r)
      return std::unexpected(r.error());
    // out_fd closes when launch returns. A write end left open in the parent would keep the pipe
    // from reaching its end.
    out_fd = std::move(out_write);
  }
  if (options.stderr_to.kind == Stream::Kind::Capture) {
    if (auto r = make_pipe(impl->err_pipe, err_write); !r)
      return std::unexpected(r.error());
    err_fd = std::move(err_write);
  }

  // The child reports a failed exec through this pipe; a clean exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return std::unexpected(errno_text(errno));
  Fd report_read(report[0]), report_write(report[1]);

  const int fds[3] = {in_fd.fd, out_fd->fd, err_fd->fd};
  pid_t pid = ::fork();
  if (pid < 0)
    return std::unexpected(errno_text(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    auto fail = [&](int stage) {
      int data[2] = {stage, errno};
      [[maybe_unused]] auto w = ::write(report_write.fd, data, sizeof data);
      ::_exit(127);
    };
    // The signal mask and ignored signals survive exec, so both are put back for the new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    for (int target = 0; target < 3; ++target) {
      int fd = fds[target];
      if (fd < 0)
        continue;
      // dup2 onto the same number changes nothing and would leave close-on-exec set, so the flag
      // is cleared instead.
      if (fd == target) {
        ::fcntl(fd, F_SETFD, 0);
      } else if (::dup2(fd, target) < 0) {
        fail(1);
      }
    }
#ifdef SYS_close_range
    // Nothing else of the shell (locks, sockets) may leak into the child.
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
    // Higher descriptors are marked to close at exec, not closed yet, so failures here can still
    // be reported.
    if (!workdir.empty() && ::chdir(workdir.c_str()) != 0)
      fail(2);
    ::execve(program->c_str(), argv.data(), envp.data());
    fail(3);
  }
  // The parent's copy must go first, or the read below would not end after a successful exec.
  report_write.reset();
  impl->pid = pid;

  int data[2] = {0, 0};
  ssize_t n;
  do {
    n = ::read(report_read.fd, data, sizeof data);
  } while (n < 0 && errno == EINTR);
  // A full pair means failure; a successful exec yields 0 bytes. A missing folder arrives as {2,
  // ENOENT} and the folder's name goes in front of the text.
  if (n == static_cast<ssize_t>(sizeof data)) {
    int st = 0;
    // No Process is returned on this path, so the failed child is reaped here.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    std::string what = errno_text(data[1]);
    if (data[0] == 2)
      what = utf8_lossy(workdir) + ": " + what;
    return std::unexpected(what);
  }
  return Process(std::move(impl));
}

std::expected<Output, std::string> run_captured(LaunchOptions options,
                                                std::optional<std::chrono::milliseconds> limit) {
  options.stdout_to = Stream::capture();
  options.stderr_to = Stream::capture();
  auto p = launch(options);
  if (!p)
    return std::unexpected(p.error());
  Output out;
  if (limit) {
    auto r = p->wait_for(*limit);
    if (!r)
      return std::unexpected(r.error());
    if (!*r) {
      out.timed_out = true;
      // This reaches the child alone, not its descendants. The wait below reaps it and keeps what
      // it had printed.
      if (auto k = p->kill(); !k)
        return std::unexpected(k.error());
    }
  }
  auto st = p->wait();
  if (!st)
    return std::unexpected(st.error());
  out.status = *st;
  out.out = p->captured_stdout();
  out.err = p->captured_stderr();
  return out;
}

}  // namespace os
