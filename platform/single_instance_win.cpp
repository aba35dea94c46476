#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <memory>
#include <thread>
#include <vector>

#include "os/text.h"
#include "os/windows_internal.h"
#include "platform/single_instance.h"
#include "platform/single_instance_internal.h"
#include "platform/single_instance_win_internal.h"

namespace platform {
namespace {

using namespace instance;
using os::win::Handle;
using os::win::last_error_text;
using os::win::narrow;
using os::win::wide;

constexpr std::string_view kNoUser = "cannot read this process's user: {}";
constexpr std::string_view kNoSecurity = "cannot describe the instance objects' rights: {}";
constexpr std::string_view kNoMutex = "cannot create the instance mutex {}: {}";
constexpr std::string_view kForeignMutex = "refusing the instance mutex of another user: {}";
constexpr std::string_view kNoPipe = "cannot create the instance pipe {}: {}";
constexpr std::string_view kPipeTaken = "a pipe of that name exists already";
constexpr std::string_view kForeignPipe = "the pipe belongs to another user";
constexpr std::string_view kNoAck = "no acknowledgement";
constexpr std::string_view kSilentInstance =
    "another instance holds the mutex but did not answer: {}";
constexpr std::string_view kNoEvent = "cannot create event: {}";

struct LocalFreeDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};

// The user this process runs as: the SID and its text form.
struct User {
  std::vector<unsigned char> sid;
  std::wstring text;
  PSID get() { return sid.data(); }
};

Result<User> current_user() {
  User user;
  user.sid.resize(SECURITY_MAX_SID_SIZE);
  wchar_t* text = nullptr;
  if (!os::win::current_user_sid(user.sid.data(), SECURITY_MAX_SID_SIZE) ||
      !::ConvertSidToStringSidW(user.get(), &text))
    return std::unexpected(os::fill(kNoUser, last_error_text()));
  std::unique_ptr<void, LocalFreeDeleter> owned(text);
  user.text = text;
  return user;
}

// Owned by this user and open to this user alone: nobody else may open the
// objects, nor make a second instance of the pipe. The owner is named, since
// an elevated token would make the Administrators group the owner.
class OwnerOnly {
 public:
  Result<void> build(const User& user) {
    const std::wstring sddl = L"O:" + user.text + L"D:P(A;;GA;;;" + user.text + L")";
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &made, nullptr))
      return std::unexpected(os::fill(kNoSecurity, last_error_text()));
    descriptor_.reset(made);
    attributes_ = {sizeof attributes_, made, FALSE};
    return {};
  }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::unique_ptr<void, LocalFreeDeleter> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

// Whether the kernel object's owner is `user`: a name can be taken by anyone,
// an owner cannot be set to somebody else.
bool owned_by(HANDLE object, User& user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
  return owner && ::EqualSid(owner, user.get());
}

// Whether the client at the other end of the server's pipe runs as `user`.
// The client opens the pipe for identification only, which lets its token be
// read, not used. The system lets a server impersonate only once it has read
// from the client.
bool client_is(HANDLE pipe, User& user) {
  if (!::ImpersonateNamedPipeClient(pipe))
    return false;
  HANDLE raw = nullptr;
  const bool opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &raw);
  if (!::RevertToSelf())
    std::abort();  // going on as the client would act with its rights
  if (!opened)
    return false;
  Handle token(raw);
  alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD used = 0;
  return ::GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &used) &&
         ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, user.get());
}

DWORD timeout_ms() {
  return static_cast<DWORD>(std::chrono::milliseconds(kIoTimeout).count());
}

// One overlapped read or write, waited for at most the hand-over's time limit
// and never past `stop` (when given) being set. Answers the bytes moved.
DWORD transfer(HANDLE pipe, bool write, char* data, DWORD size, HANDLE stop = nullptr) {
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event)
    return 0;
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  const BOOL done = write ? ::WriteFile(pipe, data, size, nullptr, &ov)
                          : ::ReadFile(pipe, data, size, nullptr, &ov);
  if (!done && ::GetLastError() != ERROR_IO_PENDING)
    return 0;
  HANDLE waits[2] = {event.get(), stop};
  const DWORD woke = ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeout_ms());
  DWORD moved = 0;
  if (woke != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &ov);
    ::GetOverlappedResult(pipe, &ov, &moved, TRUE);
    return 0;
  }
  return ::GetOverlappedResult(pipe, &ov, &moved, FALSE) ? moved : 0;
}

bool write_all(HANDLE pipe, std::string_view bytes, HANDLE stop = nullptr) {
  std::string copy(bytes);
  std::size_t at = 0;
  while (at < copy.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(copy.size() - at, 1 << 16));
    const DWORD n = transfer(pipe, true, copy.data() + at, chunk, stop);
    if (n == 0)
      return false;
    at += n;
  }
  return true;
}

bool read_exact(HANDLE pipe, std::size_t count, std::string& out, HANDLE stop = nullptr) {
  std::size_t start = out.size();
  out.resize(start + count);
  std::size_t got = 0;
  while (got < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - got, 1 << 16));
    const DWORD n = transfer(pipe, false, out.data() + start + got, chunk, stop);
    if (n == 0)
      return false;
    got += n;
  }
  return true;
}

// Answers once the running instance acknowledged the message.
Result<void> hand_over(const std::wstring& pipe, const std::string& wire, User& me) {
  Handle conn(::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                            nullptr));
  if (!conn)
    return std::unexpected(last_error_text());
  if (!owned_by(conn.get(), me))
    return std::unexpected(std::string(kForeignPipe));
  if (!write_all(conn.get(), wire))
    return std::unexpected(last_error_text());
  std::string ack;
  if (!read_exact(conn.get(), 1, ack) || ack[0] != kAck)
    return std::unexpected(std::string(kNoAck));
  return {};
}

}  // namespace

struct InstanceGuard {
  Handle mutex;
  Handle pipe;
  Handle stop;
  User me;
  std::thread thread;

  ~InstanceGuard() {
    if (stop)
      ::SetEvent(stop.get());
    if (thread.joinable())
      thread.join();
  }

  // False once asked to stop.
  bool accept() {
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
      return false;
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    if (::ConnectNamedPipe(pipe.get(), &ov))
      return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED)
      return true;
    if (error == ERROR_IO_PENDING) {
      HANDLE waits[2] = {event.get(), stop.get()};
      const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      DWORD ignored = 0;
      if (woke == WAIT_OBJECT_0 && ::GetOverlappedResult(pipe.get(), &ov, &ignored, FALSE))
        return true;
      ::CancelIoEx(pipe.get(), &ov);
      ::GetOverlappedResult(pipe.get(), &ov, &ignored, TRUE);
    }
    // A client that left before it was taken, or a failure: a short pause
    // keeps a pipe that fails at once from spinning.
    ::DisconnectNamedPipe(pipe.get());
    return ::WaitForSingleObject(stop.get(), 50) == WAIT_TIMEOUT;
  }

  void serve(const std::function<void(InstanceMessage)>& on_message) {
    while (::WaitForSingleObject(stop.get(), 0) == WAIT_TIMEOUT) {
      if (!accept())
        continue;
      if (::WaitForSingleObject(stop.get(), 0) != WAIT_TIMEOUT)
        return;
      HANDLE p = pipe.get();
      HANDLE s = stop.get();
      auto message = read_message(
          [&](std::size_t count, std::string& out) { return read_exact(p, count, out, s); },
          [&] { return client_is(p, me); });
      if (message) {
        if (on_message)
          on_message(*std::move(message));
        if (write_all(p, std::string_view(&kAck, 1), s)) {
          // Disconnecting drops what the client has not read yet: its close,
          // after it read the acknowledgement, ends this read.
          std::string end;
          read_exact(p, 1, end, s);
        }
      }
      ::DisconnectNamedPipe(p);
    }
  }
};

Result<std::wstring> instance::mutex_name(std::string_view identifier) {
  auto me = current_user();
  if (!me)
    return std::unexpected(me.error());
  return L"Local\\" + wide(identifier) + L"-" + me->text;
}

Result<std::wstring> instance::pipe_name(std::string_view identifier) {
  auto me = current_user();
  if (!me)
    return std::unexpected(me.error());
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + wide(identifier) + L"-" + me->text + L"-" + std::to_wstring(session);
}

InstanceMessage current_instance_message() {
  InstanceMessage m;
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 0; args && i < count; ++i)
    m.args.push_back(narrow(args[i]));
  ::LocalFree(args);
  std::wstring cwd(::GetCurrentDirectoryW(0, nullptr), L'\0');
  cwd.resize(::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  m.cwd = narrow(cwd);
  return m;
}

Result<std::filesystem::path> instance_folder(std::string_view identifier,
                                              const std::optional<std::string>&,
                                              const std::filesystem::path& temp_dir) {
  if (!valid_identifier(identifier))
    return std::unexpected(bad_identifier_text(identifier));
  return temp_dir;
}

Result<std::variant<PrimaryInstance, HandedOver, NoAnswer>> acquire_instance(
    const std::filesystem::path&,
    std::string_view identifier,
    const InstanceMessage& mine,
    std::function<void(InstanceMessage)> on_message,
    std::chrono::milliseconds patience) {
  if (!valid_identifier(identifier))
    return std::unexpected(bad_identifier_text(identifier));
  auto me = current_user();
  if (!me)
    return std::unexpected(me.error());
  auto mutex = mutex_name(identifier);
  auto pipe = pipe_name(identifier);
  if (!mutex || !pipe)
    return std::unexpected(mutex ? pipe.error() : mutex.error());
  OwnerOnly security;
  if (auto built = security.build(*me); !built)
    return std::unexpected(built.error());

  // The mutex names the running instance for as long as one of its handles is
  // open: the system closes them when the process dies, however it ends.
  const std::string wire = encode_instance_message(mine);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  Handle held;
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    Handle m(::CreateMutexW(security.attributes(), FALSE, mutex->c_str()));
    if (!m)
      return std::unexpected(os::fill(kNoMutex, narrow(*mutex), last_error_text()));
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      held = std::move(m);
      break;
    }
    if (!owned_by(m.get(), *me))
      return std::unexpected(os::fill(kForeignMutex, narrow(*mutex)));
    // Not held while waiting, so a dead instance's mutex can go.
    m.reset();
    auto sent = hand_over(*pipe, wire, *me);
    if (sent)
      return HandedOver{};
    if (std::chrono::steady_clock::now() >= deadline)
      return NoAnswer{os::fill(kSilentInstance, sent.error())};
    std::this_thread::sleep_for(kRetryPause);
  }

  auto guard = std::make_shared<InstanceGuard>();
  guard->mutex = std::move(held);
  guard->me = std::move(*me);
  // The first instance or nothing: a pipe of this name made by anyone else
  // before us is refused, never listened on beside theirs. The flag alone
  // would do on Windows; the look first also holds where it is not kept.
  if (::WaitNamedPipeW(pipe->c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return std::unexpected(os::fill(kNoPipe, narrow(*pipe), kPipeTaken));
  guard->pipe = Handle(::CreateNamedPipeW(
      pipe->c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096,
      0, security.attributes()));
  if (!guard->pipe)
    return std::unexpected(os::fill(kNoPipe, narrow(*pipe), last_error_text()));
  guard->stop = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!guard->stop)
    return std::unexpected(os::fill(kNoEvent, last_error_text()));
  InstanceGuard* raw = guard.get();
  guard->thread =
      std::thread([raw, on_message = std::move(on_message)] { raw->serve(on_message); });
  return PrimaryInstance{std::move(guard)};
}

}  // namespace platform
