/*
 * Lets one process per folder and identifier run, and passes the arguments and working folder of
 * later starts to it over a Unix socket. An exclusive lock on a file decides who is first; the
 * socket beside it just carries messages. A start that cannot get the lock connects, sends its
 * message and waits for a one-byte acknowledgement, trying lock and socket in turn until its
 * patience runs out. The winner binds the socket and serves it from a background thread, which an
 * eventfd wakes for shutdown.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "os/system.h"
#include "os/text.h"
#include "platform/single_instance.h"
#include "platform/single_instance_internal.h"

namespace platform {
namespace {

using namespace instance;

std::string errno_text(int error) {
  return os::utf8_lossy(std::system_category().message(error));
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

void set_timeouts(int fd) {
  timeval tv{};
  // The 2 s of kIoTimeout give tv_sec 2. A limit below one second would truncate to 0, which these
  // options take as no timeout at all.
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kIoTimeout).count();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// On the connecting side the kernel reports the credentials the listener had at listen(), on the
// accepting side those of the client at connect(). A failed lookup counts as a stranger.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return false;
  return cred.uid == ::geteuid();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; a plain send would raise SIGPIPE,
    // which by default ends the process. Short sends are normal: if 4 of 10 bytes are taken, the
    // next round sends the other 6.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, std::size_t count, std::string& out) {
  std::size_t start = out.size();
  // Grows the string first, then fills it behind what it already held: with 4 bytes there and a
  // count of 8, recv writes from offset 4. After a failure the string keeps its new size, so its
  // tail must not be used.
  out.resize(start + count);
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::recv(fd, out.data() + start + got, count - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the terminating zero too and checks no length: acquire_instance has already refused
  // paths that do not fit sun_path.
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// Answers true once the running instance acknowledged the message.
Result<void> hand_over(const std::filesystem::path& socket_path, const std::string& wire) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return std::unexpected(errno_text(errno));
  sockaddr_un addr = socket_address(socket_path);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(errno_text(errno));
  // Checked before the first send, so the arguments and working folder do not go to another user's
  // process.
  if (!peer_is_us(fd.get()))
    return std::unexpected(std::string("the socket belongs to another user"));
  set_timeouts(fd.get());
  if (!write_all(fd.get(), wire))
    return std::unexpected(errno_text(errno));
  std::string ack;
  if (!read_exact(fd.get(), 1, ack) || ack[0] != kAck)
    return std::unexpected(std::string("no acknowledgement"));
  return {};
}

}  // namespace

// Members are destroyed in reverse order, so the lock, declared first, is released last, after the
// destructor has removed the socket file. Released earlier, it would let a new instance bind a
// socket that is then deleted here.
struct InstanceGuard {
  Fd lock;
  Fd listener;
  Fd wake;
  std::filesystem::path socket_path;
  std::thread thread;

  ~InstanceGuard() {
    // A guard that acquire_instance abandons halfway also ends here, with wake and thread still
    // empty. The join comes before the listener closes because serve polls that descriptor.
    if (wake) {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
    }
    if (thread.joinable())
      thread.join();
    listener.reset();
    ::unlink(socket_path.c_str());
  }

  void serve(const std::function<void(InstanceMessage)>& on_message) {
    while (true) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR)
        continue;
      // The wake event is tested before the listener, so shutdown wins over a client that is
      // already waiting.
      if (r < 0 || (fds[1].revents & POLLIN))
        return;
      if (!(fds[0].revents & POLLIN))
        continue;
      Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn || !peer_is_us(conn.get()))
        continue;
      set_timeouts(conn.get());
      auto message = read_message(
          [&](std::size_t count, std::string& out) { return read_exact(conn.get(), count, out); });
      if (!message)
        continue;
      // Runs on the serving thread, and the acknowledgement waits for it, so it has to return
      // within the sender's 2 s read limit. It must not drop the last reference to the guard,
      // whose destructor joins this thread.
      if (on_message)
        on_message(*std::move(message));
      write_all(conn.get(), std::string_view(&kAck, 1));
    }
  }
};

InstanceMessage current_instance_message() {
  InstanceMessage m;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  while (pos < all.size()) {
    // A zero byte ends each argument, so a, zero, zero, b, zero yields "a", an empty argument and
    // "b".
    std::size_t end = all.find('\0', pos);
    if (end == std::string::npos)
      end = all.size();
    m.args.push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  std::error_code ec;
  // With an error code, an unreadable working folder gives an empty cwd instead of an exception.
  m.cwd = std::filesystem::current_path(ec).string();
  return m;
}

Result<std::filesystem::path> instance_folder(std::string_view identifier,
                                              const std::optional<std::string>& runtime_dir,
                                              const std::filesystem::path& temp_dir) {
  if (!valid_identifier(identifier))
    return std::unexpected(bad_identifier_text(identifier));
  if (runtime_dir && !runtime_dir->empty() && std::filesystem::path(*runtime_dir).is_absolute()) {
    // A runtime folder that is not ours (an inherited variable, say) is passed over.
    if (os::ensure_private_dir(*runtime_dir))
      return std::filesystem::path(*runtime_dir);
  }
  // User 1000 gets "com.example.test-1000" for "com.example.test", which keeps users apart in a
  // shared temp folder. A failure here is final, as no further folder is left to try.
  std::filesystem::path folder =
      temp_dir / (std::string(identifier) + "-" + std::to_string(::geteuid()));
  if (auto ok = os::ensure_private_dir(folder); !ok)
    return std::unexpected(ok.error());
  return folder;
}

Result<std::variant<PrimaryInstance, HandedOver, NoAnswer>> acquire_instance(
    const std::filesystem::path& folder,
    std::string_view identifier,
    const InstanceMessage& mine,
    std::function<void(InstanceMessage)> on_message,
    std::chrono::milliseconds patience) {
  if (!valid_identifier(identifier))
    return std::unexpected(bad_identifier_text(identifier));
  std::filesystem::path lock_path = folder / (std::string(identifier) + ".lock");
  std::filesystem::path socket_path = folder / (std::string(identifier) + ".sock");
  if (socket_path.native().size() >= sizeof(sockaddr_un{}.sun_path))
    return std::unexpected("instance socket path too long: " +
                           os::utf8_lossy(socket_path.native()));

  // O_NOFOLLOW fails on a symbolic link instead of opening its target. O_CLOEXEC keeps the lock
  // out of programs this process starts, which could otherwise hold it after we exit.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock)
    return std::unexpected("cannot open " + os::utf8_lossy(lock_path.native()) + ": " +
                           errno_text(errno));
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected("refusing lock file not owned by this user: " +
                           os::utf8_lossy(lock_path.native()));

  const std::string wire = encode_instance_message(mine);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string last_error;
  // The lock is tried again each round, so a start takes over when the holder dies meanwhile. The
  // deadline is checked after the hand-over, so even zero patience makes one attempt.
  while (true) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
      break;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected("cannot lock " + os::utf8_lossy(lock_path.native()) + ": " +
                             errno_text(errno));
    auto sent = hand_over(socket_path, wire);
    if (sent)
      return HandedOver{};
    last_error = sent.error();
    if (std::chrono::steady_clock::now() >= deadline)
      return NoAnswer{"another instance holds the lock but did not answer: " + last_error};
    std::this_thread::sleep_for(kRetryPause);
  }

  auto guard = std::make_shared<InstanceGuard>();
  guard->lock = std::move(lock);
  guard->socket_path = socket_path;
  // Holding the lock, any socket file left here is a dead instance's.
  ::unlink(socket_path.c_str());
  guard->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!guard->listener)
    return std::unexpected("cannot create instance socket: " + errno_text(errno));
  sockaddr_un addr = socket_address(socket_path);
  // The mode is set between bind and listen, before the socket accepts any connection.
  if (::bind(guard->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(guard->listener.get(), 16) != 0)
    return std::unexpected("cannot listen on " + os::utf8_lossy(socket_path.native()) + ": " +
                           errno_text(errno));
  guard->wake = Fd(::eventfd(0, EFD_CLOEXEC));
  if (!guard->wake)
    return std::unexpected("cannot create event: " + errno_text(errno));
  // The thread gets a plain pointer: a shared one would keep the guard alive from its own thread,
  // and the destructor that stops it would not run.
  InstanceGuard* raw = guard.get();
  guard->thread =
      std::thread([raw, on_message = std::move(on_message)] { raw->serve(on_message); });
  return PrimaryInstance{std::move(guard)};
}

}  // namespace platform
