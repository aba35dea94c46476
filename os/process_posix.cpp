#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "os/process.h"
#include "os/process_internal.h"
#include "os/system.h"
#include "os/text.h"

extern char** environ;

namespace os {
namespace {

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
      int fd = ::open(s.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0)
        return std::unexpected(path_text(s.file) + ": " + errno_text(errno));
      return Fd(fd);
    }
    case Stream::Kind::Capture:
      return Fd();
    case Stream::Kind::Descriptor: {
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

constexpr std::string_view kNoThread = "no se pudo crear el hilo que inicia los procesos: ";

// Keeps a stream's source off 0..2, so placing one stream in the child can
// never overwrite the source of another.
std::expected<void, std::string> lift_above_standard(Fd& f) {
  if (f.fd < 0 || f.fd > 2)
    return {};
  int moved = ::fcntl(f.fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0)
    return std::unexpected(errno_text(errno));
  f = Fd(moved);
  return {};
}

// Everything the child needs, prepared before it exists: between its start
// and its exec it may not allocate.
struct ChildPlan {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string workdir;
  Fd streams[3];  // closed, or the source of fd 0, 1, 2 (never below 3)
};

// Why a working folder cannot be entered, when it cannot.
std::optional<int> folder_error(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return errno;
  if (!S_ISDIR(st.st_mode))
    return ENOTDIR;
  if (::access(dir.c_str(), X_OK) != 0)
    return errno;
  return std::nullopt;
}

std::string folder_error_text(const std::string& dir, int error) {
  return utf8_lossy(dir) + ": " + errno_text(error);
}

// Runs its destroy function on every path out.
template <typename T, int (*Destroy)(T*)>
struct SpawnObject {
  T value;
  bool ready = false;
  ~SpawnObject() {
    if (ready)
      Destroy(&value);
  }
};

// The common path: posix_spawn, which does not copy the shell's page tables.
std::expected<pid_t, std::string> spawn(const ChildPlan& plan) {
  SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_destroy> actions;
  SpawnObject<posix_spawnattr_t, posix_spawnattr_destroy> attr;
  int rc = posix_spawn_file_actions_init(&actions.value);
  actions.ready = rc == 0;
  if (rc == 0) {
    rc = posix_spawnattr_init(&attr.value);
    attr.ready = rc == 0;
  }
  for (int target = 0; target < 3 && rc == 0; ++target) {
    if (plan.streams[target].fd >= 0)
      rc = posix_spawn_file_actions_adddup2(&actions.value, plan.streams[target].fd, target);
  }
  // Nothing else of the shell (locks, sockets) may leak into the child.
  if (rc == 0)
    rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
  if (rc == 0 && !plan.workdir.empty())
    rc = posix_spawn_file_actions_addchdir_np(&actions.value, plan.workdir.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0)
    rc = posix_spawnattr_setsigmask(&attr.value, &none);
  if (rc == 0)
    rc = posix_spawnattr_setsigdefault(&attr.value, &all);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attr.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0)
    return std::unexpected(errno_text(rc));
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, plan.path.c_str(), &actions.value, &attr.value, plan.argv.data(),
                     plan.envp.data());
  if (rc != 0) {
    // The spawn error does not say which step failed; a folder that cannot
    // be entered is named, as the caller's message needs it.
    if (!plan.workdir.empty()) {
      if (auto e = folder_error(plan.workdir))
        return std::unexpected(folder_error_text(plan.workdir, *e));
    }
    return std::unexpected(errno_text(rc));
  }
  return pid;
}

enum Stage : int { kStarted = 0, kStreams = 1, kFolder = 2, kExec = 3, kBinding = 4 };

// Shared with a child that runs in the caller's memory until its exec.
struct BoundChild {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* workdir;  // null: the shell's
  int streams[3];
  pid_t parent;
  std::atomic<int> stage{kStarted};
  std::atomic<int> error{0};
};

// Only async-signal-safe calls: the child shares the shell's memory.
int bound_child_main(void* arg) {
  auto* c = static_cast<BoundChild*>(arg);
  auto fail = [c](Stage stage) {
    c->error.store(errno);
    c->stage.store(stage);
    ::_exit(127);
  };
  // Signals stay blocked (the starting thread blocks them all) until every
  // handler of the shell is gone from this copy of the table.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    fail(kBinding);
  // The shell may have ended before the line above took effect.
  if (::getppid() != c->parent)
    ::_exit(127);
  for (int target = 0; target < 3; ++target) {
    if (c->streams[target] >= 0 && ::dup2(c->streams[target], target) < 0)
      fail(kStreams);
  }
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      for (rlim_t fd = 3; fd < limit.rlim_cur && fd < (1u << 20); ++fd)
        ::close(static_cast<int>(fd));
    }
  }
  if (c->workdir && ::chdir(c->workdir) != 0)
    fail(kFolder);
  ::execve(c->path, c->argv, c->envp);
  fail(kExec);
  return 127;
}

// Starts a thread that receives no signals: the shell's handlers run elsewhere.
std::expected<void, std::string> start_quiet_thread(std::function<void()> body) {
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  std::expected<void, std::string> started;
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    started = std::unexpected(std::string(kNoThread) + utf8_lossy(e.what()));
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

// Children that die with the shell are started from this one thread. The
// kernel sends the parent-death signal when the *thread* that started a
// child ends, and the callers' threads (a supervisor that restarts the
// backend, say) come and go; this one lasts as long as the process.
class ParentThread {
 public:
  std::expected<pid_t, std::string> start(BoundChild& child) {
    Job job{&child};
    std::unique_lock lock(mutex_);
    if (owner_ != ::getpid()) {
      // First use, or a forked copy of the process that lacks the thread.
      jobs_.clear();
      if (auto r = start_quiet_thread([this] { serve(); }); !r)
        return std::unexpected(r.error());
      owner_ = ::getpid();
    }
    jobs_.push_back(&job);
    changed_.notify_all();
    changed_.wait(lock, [&] { return job.done; });
    if (job.pid < 0)
      return std::unexpected(errno_text(job.error));
    return job.pid;
  }

 private:
  struct Job {
    BoundChild* child;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };
  static constexpr std::size_t kStackSize = 64 * 1024;

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (stack == MAP_FAILED) {
        job->error = errno;
      } else {
        // This thread sleeps until the child has called exec or ended.
        job->pid = ::clone(bound_child_main, static_cast<char*>(stack) + kStackSize,
                           CLONE_VM | CLONE_VFORK | SIGCHLD, job->child);
        job->error = errno;
        ::munmap(stack, kStackSize);
      }
      lock.lock();
      job->done = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job*> jobs_;
  pid_t owner_ = 0;
};

// The parent-death signal needs code in the child between its start and its
// exec, which posix_spawn cannot run: this path starts it like posix_spawn
// does (a child in the caller's memory until its exec), from ParentThread.
std::expected<pid_t, std::string> spawn_bound_to_parent(const ChildPlan& plan) {
  BoundChild child{};
  child.path = plan.path.c_str();
  child.argv = plan.argv.data();
  child.envp = plan.envp.data();
  child.workdir = plan.workdir.empty() ? nullptr : plan.workdir.c_str();
  for (int i = 0; i < 3; ++i)
    child.streams[i] = plan.streams[i].fd;
  child.parent = ::getpid();
  // Never destroyed: its thread lives until the process ends.
  static ParentThread* parent = new ParentThread;
  auto pid = parent->start(child);
  if (!pid)
    return pid;
  if (int stage = child.stage.load(); stage != kStarted) {
    while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    int error = child.error.load();
    if (stage == kFolder)
      return std::unexpected(folder_error_text(plan.workdir, error));
    return std::unexpected(errno_text(error));
  }
  return pid;
}

// Collects the ends of detached children: one thread for all of them, woken
// by each child's pidfd (or, where the system has none, every 200 ms).
class Collector {
 public:
  void hand_over(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (owner_ != ::getpid()) {
      handed_.clear();
      wake_.reset();
      int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      // Without it the child runs on; only its end is not collected.
      if (fd < 0)
        return;
      wake_ = Fd(fd);
      if (!start_quiet_thread([this, fd] { serve(fd); })) {
        wake_.reset();
        return;
      }
      owner_ = ::getpid();
    }
    handed_.push_back(pid);
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake_.fd, &one, sizeof one);
  }

 private:
  struct Watched {
    pid_t pid;
    Fd pidfd;
  };

  void serve(int wake) {
    std::vector<Watched> watched;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        for (pid_t pid : handed_)
          watched.push_back({pid, Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))});
        handed_.clear();
      }
      std::erase_if(watched, [](const Watched& w) {
        pid_t r = ::waitpid(w.pid, nullptr, WNOHANG);
        return r == w.pid || (r < 0 && errno == ECHILD);
      });
      fds.assign(1, {wake, POLLIN, 0});
      bool blind = false;
      for (const auto& w : watched) {
        if (w.pidfd.fd >= 0)
          fds.push_back({w.pidfd.fd, POLLIN, 0});
        else
          blind = true;
      }
      if (::poll(fds.data(), fds.size(), blind ? 200 : -1) > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t count;
        [[maybe_unused]] auto r = ::read(wake, &count, sizeof count);
      }
    }
  }

  std::mutex mutex_;
  std::vector<pid_t> handed_;
  Fd wake_;
  pid_t owner_ = 0;
};

Collector& collector() {
  // Never destroyed: its thread lives until the process ends.
  static Collector* c = new Collector;
  return *c;
}

}  // namespace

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
      return std::unexpected(std::string(internal::kWaitError) + errno_text(errno));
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

void Process::pump(int wait_ms) {
  impl_->pump(wait_ms);
}

std::expected<void, std::string> Process::kill() {
  // A reaped child's number may already belong to someone else.
  if (impl_->status)
    return {};
  if (::kill(impl_->pid, SIGKILL) != 0 && errno != ESRCH)
    return std::unexpected(std::string(internal::kKillError) + errno_text(errno));
  return {};
}

const std::string& Process::captured_stdout() const {
  return impl_->out;
}

const std::string& Process::captured_stderr() const {
  return impl_->err;
}

std::expected<Process, std::string> launch(const LaunchOptions& options) {
  if (internal::holds_nul(options))
    return std::unexpected(std::string(internal::kNulArgument));
  auto program = find_program(options.program);
  if (!program)
    return std::unexpected(errno_text(ENOENT));

  ChildPlan plan;
  plan.path = *program;
  plan.args.push_back(options.program);
  if (options.raw_command_line)
    plan.args.push_back(*options.raw_command_line);
  else
    plan.args.insert(plan.args.end(), options.args.begin(), options.args.end());
  for (auto& a : plan.args)
    plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  plan.env = child_environment(options.env_additions);
  for (auto& e : plan.env)
    plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  if (options.working_dir)
    plan.workdir = options.working_dir->string();

  if (options.stdin_null) {
    auto f = open_target(Stream::null(), 0);
    if (!f)
      return std::unexpected(f.error());
    plan.streams[0] = std::move(*f);
  }
  auto out_fd = open_target(options.stdout_to, 1);
  if (!out_fd)
    return std::unexpected(out_fd.error());
  plan.streams[1] = std::move(*out_fd);
  auto err_fd = open_target(options.stderr_to, 2);
  if (!err_fd)
    return std::unexpected(err_fd.error());
  plan.streams[2] = std::move(*err_fd);

  auto impl = std::make_unique<Process::Impl>();
  auto make_pipe = [&](Fd& read_end, Fd& write_end) -> std::expected<void, std::string> {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
      return std::unexpected(errno_text(errno));
    read_end = Fd(p[0]);
    write_end = Fd(p[1]);
    ::fcntl(p[0], F_SETFL, O_NONBLOCK);
    return {};
  };
  if (options.stdout_to.kind == Stream::Kind::Capture) {
    if (auto r = make_pipe(impl->out_pipe, plan.streams[1]); !r)
      return std::unexpected(r.error());
  }
  if (options.stderr_to.kind == Stream::Kind::Capture) {
    if (auto r = make_pipe(impl->err_pipe, plan.streams[2]); !r)
      return std::unexpected(r.error());
  }
  for (Fd& f : plan.streams) {
    if (auto r = lift_above_standard(f); !r)
      return std::unexpected(r.error());
  }

  auto pid = options.die_with_parent ? spawn_bound_to_parent(plan) : spawn(plan);
  if (!pid)
    return std::unexpected(pid.error());
  impl->pid = *pid;
  // The plan's copies of the write ends close here, so the pipes end with the child.
  return Process(std::move(impl));
}

void detach(Process process) {
  auto ended = process.try_wait();
  if (!ended || *ended)
    return;
  collector().hand_over(process.pid());
}

}  // namespace os
