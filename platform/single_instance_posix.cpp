/*
 * Elects one running instance with a non-blocking flock and passes a later start's working folder
 * and arguments to it over a Unix socket. acquire_instance loops between trying the lock and
 * hand_over until one succeeds or the patience runs out; the winner then binds the socket and
 * starts a thread in InstanceGuard::serve. There read_message and decode_instance_message rebuild
 * what encode_instance_message wrote, the callback gets it, and one acknowledgement byte goes
 * back. The lock outlives the socket on shutdown, so a successor cannot have its new socket file
 * deleted by the old instance.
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

namespace platform {
namespace {

constexpr char kAck = 0x06;
constexpr std::uint32_t kMaxStrings = 65536;
// 4 << 20 is 4194304 bytes, and the length prefixes count towards it as well as the text.
constexpr std::size_t kMaxMessageBytes = 4 << 20;
// Bounds a single send or recv, not a whole exchange: a peer that keeps trickling bytes restarts
// the wait.
constexpr auto kIoTimeout = std::chrono::seconds(2);
constexpr auto kRetryPause = std::chrono::milliseconds(50);

std::string errno_text(int error) {
  return os::utf8_lossy(std::system_category().message(error));
}

// The identifier becomes part of file names, so a slash or a leading dot must not get through;
// that also rules out "..". The ranges are spelled out so that the locale has no say.
bool valid_identifier(std::string_view id) {
  if (id.empty() || id.front() == '.' || id.size() > 64)
    return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

// Sole owner of a descriptor; -1 means none, as 0 is a valid descriptor. Declaring the moves
// removes copying, so two objects cannot close the same number.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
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
  // Whole seconds only: a kIoTimeout of 500 ms would truncate to 0, which the kernel takes as no
  // timeout at all.
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kIoTimeout).count();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Asks the kernel who is at the other end, so nothing the peer sends can influence the answer. A
// failed query counts as a stranger.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return false;
  return cred.uid == ::geteuid();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; otherwise SIGPIPE could end the
    // process. send may take just part of the bytes, hence the loop.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Appends to `out`, keeping what is there. On failure the unread tail stays in it as zero bytes,
// so callers must discard the string.
bool read_exact(int fd, std::size_t count, std::string& out) {
  std::size_t start = out.size();
  out.resize(start + count);
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::recv(fd, out.data() + start + got, count - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    // Zero means the peer closed early; a negative result includes the receive timeout.
    if (n <= 0)
      return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Needs at least four bytes, which callers check first. The bytes 00 00 01 02 give 258. Going
// through unsigned char prevents a byte such as 0xff from being sign-extended over the higher
// bits.
std::uint32_t be32(std::string_view b) {
  auto u = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i]));
  };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

void put_be32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// Reads one message off the wire with its sizes bounded before anything is allocated.
Result<InstanceMessage> read_message(int fd) {
  std::string wire;
  if (!read_exact(fd, 4, wire))
    return std::unexpected(std::string("short message"));
  std::uint32_t count = be32(wire);
  if (count == 0 || count > kMaxStrings)
    return std::unexpected(std::string("bad string count"));
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!read_exact(fd, 4, wire))
      return std::unexpected(std::string("short message"));
    // `wire` keeps the prefixes too, because the decoder parses the same bytes again; the length
    // just read is therefore its last four bytes.
    std::uint32_t len = be32(std::string_view(wire).substr(wire.size() - 4));
    // After the count and the first length `wire` holds 8 bytes, so the first string may have at
    // most 4194304 - 8 = 4194296.
    if (len > kMaxMessageBytes || wire.size() + len > kMaxMessageBytes)
      return std::unexpected(std::string("message too large"));
    if (!read_exact(fd, len, wire))
      return std::unexpected(std::string("short message"));
  }
  return decode_instance_message(wire);
}

// The path with its terminating NUL must fit sun_path; acquire_instance checks this before any
// call.
sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// Answers true once the running instance acknowledged the message.
Result<void> hand_over(const std::filesystem::path& socket_path, const std::string& wire) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return std::unexpected(errno_text(errno));
  sockaddr_un addr = socket_address(socket_path);
  // Fails while the lock holder has not reached listen yet; the caller treats that like other
  // failures and retries.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(errno_text(errno));
  // Checked before writing, so the arguments never reach another user's process.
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

// Members are destroyed in reverse order, so `lock` must stay first: it is then released last,
// after the destructor body has removed the socket file.
struct InstanceGuard {
  Fd lock;
  Fd listener;
  Fd wake;
  std::filesystem::path socket_path;
  std::thread thread;

  ~InstanceGuard() {
    // Unset if acquire_instance gave up before creating the event; no thread exists then either.
    if (wake) {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
    }
    // Waits for an exchange in progress. The last reference must not be dropped inside on_message,
    // as the thread would then join itself.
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
      // Looked at before the listener, so a stop request wins over waiting connections.
      if (r < 0 || (fds[1].revents & POLLIN))
        return;
      if (!(fds[0].revents & POLLIN))
        continue;
      Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn || !peer_is_us(conn.get()))
        continue;
      set_timeouts(conn.get());
      auto message = read_message(conn.get());
      // Closing without an acknowledgement makes the sender count the attempt as failed.
      if (!message)
        continue;
      // The sender is waiting on its receive timeout meanwhile, so the handler has to return
      // within kIoTimeout or the sender will try again.
      if (on_message)
        on_message(*std::move(message));
      write_all(conn.get(), std::string_view(&kAck, 1));
    }
  }
};

// Folder "/a" with the argument "x" becomes count 2, length 2, "/a", length 1, "x": 4 + 4 + 2 + 4
// + 1 = 15 bytes.
std::string encode_instance_message(const InstanceMessage& message) {
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(message.args.size() + 1));
  put_be32(out, static_cast<std::uint32_t>(message.cwd.size()));
  out += message.cwd;
  for (const std::string& a : message.args) {
    put_be32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  return out;
}

Result<InstanceMessage> decode_instance_message(std::string_view bytes) {
  auto bad = [] { return std::unexpected(std::string("malformed instance message")); };
  if (bytes.size() < 4)
    return bad();
  std::uint32_t count = be32(bytes);
  bytes.remove_prefix(4);
  // Zero is refused because the first string, the working folder, must exist for front() below.
  if (count == 0 || count > kMaxStrings)
    return bad();
  std::vector<std::string> strings;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.size() < 4)
      return bad();
    std::uint32_t len = be32(bytes);
    bytes.remove_prefix(4);
    if (bytes.size() < len)
      return bad();
    strings.emplace_back(bytes.substr(0, len));
    bytes.remove_prefix(len);
  }
  // Leftover bytes mean the count and the content disagree, so the whole message is refused.
  if (!bytes.empty())
    return bad();
  InstanceMessage m;
  m.cwd = std::move(strings.front());
  m.args.assign(std::make_move_iterator(strings.begin() + 1),
                std::make_move_iterator(strings.end()));
  return m;
}

InstanceMessage current_instance_message() {
  InstanceMessage m;
  // Arguments here end in a NUL each: "app\0\0x\0" yields "app", "" and "x", so empty arguments
  // survive.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find('\0', pos);
    if (end == std::string::npos)
      end = all.size();
    m.args.push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  // With the error code a deleted working folder gives an empty string instead of an exception.
  std::error_code ec;
  m.cwd = std::filesystem::current_path(ec).string();
  return m;
}

Result<std::filesystem::path> instance_folder(std::string_view identifier,
                                              const std::optional<std::string>& runtime_dir,
                                              const std::filesystem::path& temp_dir) {
  if (!valid_identifier(identifier))
    return std::unexpected("unusable application identifier `" + os::utf8_lossy(identifier) + "`");
  if (runtime_dir && !runtime_dir->empty() && std::filesystem::path(*runtime_dir).is_absolute()) {
    // A runtime folder that is not ours (an inherited variable, say) is passed over.
    if (os::ensure_private_dir(*runtime_dir))
      return std::filesystem::path(*runtime_dir);
  }
  // The uid keeps users who share a temporary folder apart. Unlike above, a refusal here is final.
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
    return std::unexpected("unusable application identifier `" + os::utf8_lossy(identifier) + "`");
  std::filesystem::path lock_path = folder / (std::string(identifier) + ".lock");
  std::filesystem::path socket_path = folder / (std::string(identifier) + ".sock");
  // `>=` leaves room for the NUL: with a 108-byte sun_path, 107 characters fit and 108 do not.
  if (socket_path.native().size() >= sizeof(sockaddr_un{}.sun_path))
    return std::unexpected("instance socket path too long: " +
                           os::utf8_lossy(socket_path.native()));

  // O_CLOEXEC matters because an flock belongs to the open file: a program started by us would
  // otherwise inherit it and keep the lock after we exit.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock)
    return std::unexpected("cannot open " + os::utf8_lossy(lock_path.native()) + ": " +
                           errno_text(errno));
  // Inspects the opened descriptor rather than the path, which could be swapped in between.
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected("refusing lock file not owned by this user: " +
                           os::utf8_lossy(lock_path.native()));

  const std::string wire = encode_instance_message(mine);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string last_error;
  while (true) {
    // Retried on each round, so if the holder dies while we wait, this start takes over.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
      break;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected("cannot lock " + os::utf8_lossy(lock_path.native()) + ": " +
                             errno_text(errno));
    auto sent = hand_over(socket_path, wire);
    if (sent)
      return HandedOver{};
    last_error = sent.error();
    // Tested after an attempt, so even zero patience tries once.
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
  // bind fails on an existing path, hence the unlink before it. Starts that connect before listen
  // are refused and retry.
  if (::bind(guard->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(guard->listener.get(), 16) != 0)
    return std::unexpected("cannot listen on " + os::utf8_lossy(socket_path.native()) + ": " +
                           errno_text(errno));
  guard->wake = Fd(::eventfd(0, EFD_CLOEXEC));
  if (!guard->wake)
    return std::unexpected("cannot create event: " + errno_text(errno));
  // A shared_ptr captured here would keep the guard alive from its own thread, and its destructor
  // would never run.
  InstanceGuard* raw = guard.get();
  guard->thread =
      std::thread([raw, on_message = std::move(on_message)] { raw->serve(on_message); });
  return PrimaryInstance{std::move(guard)};
}

}  // namespace platform
