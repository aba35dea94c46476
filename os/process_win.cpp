#include <windows.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/process.h"
#include "os/process_internal.h"
#include "os/text.h"
#include "os/windows_internal.h"

namespace os {
namespace {

using win::Handle;

// What TerminateProcess leaves as the exit code of a killed child.
constexpr UINT kKilledCode = 1;
constexpr DWORD kPipeSize = 64 * 1024;

std::expected<Handle, std::string> inheritable_copy(HANDLE source) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
    return std::unexpected(win::last_error_text());
  return Handle(copy);
}

SECURITY_ATTRIBUTES inheritable() {
  return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

// The child's end of one standard stream, inheritable; empty for none.
std::expected<Handle, std::string> open_target(const Stream& s, DWORD which) {
  SECURITY_ATTRIBUTES sa = inheritable();
  switch (s.kind) {
    case Stream::Kind::Inherit: {
      HANDLE own = ::GetStdHandle(which);
      if (own == nullptr || own == INVALID_HANDLE_VALUE)
        return Handle();
      return inheritable_copy(own);
    }
    case Stream::Kind::Null: {
      Handle h(::CreateFileW(L"NUL", which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
      if (!h)
        return std::unexpected("NUL: " + win::last_error_text());
      return h;
    }
    case Stream::Kind::File: {
      // Append-only: writes land at the end whatever else writes there.
      Handle h(::CreateFileW(s.file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!h)
        return std::unexpected(path_text(s.file) + ": " + win::last_error_text());
      return h;
    }
    case Stream::Kind::Capture:
      return Handle();
    case Stream::Kind::Descriptor:
      return inheritable_copy(s.descriptor);
  }
  return Handle();
}

std::string upper_name(std::wstring_view entry) {
  std::wstring name(entry.substr(0, entry.find(L'=', 1)));
  for (auto& c : name)
    c = static_cast<wchar_t>(std::towupper(c));
  return win::narrow(name);
}

// The inherited environment with the additions, as the sorted block that
// CreateProcessW takes. Names are compared without case, as Windows does.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::wstring> entries;
  if (wchar_t* own = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = own; *e; e += std::wcslen(e) + 1)
      entries.emplace_back(e);
    ::FreeEnvironmentStringsW(own);
  }
  for (const auto& [name, value] : additions) {
    const std::wstring entry = win::wide(name) + L"=" + win::wide(value);
    const std::string key = upper_name(entry);
    std::erase_if(entries, [&](const std::wstring& e) { return upper_name(e) == key; });
    entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return upper_name(a) < upper_name(b); });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// Children that die with the shell belong to this job: when the shell's
// process ends, however it ends, its last handle closes and the system ends
// them. Never closed on purpose.
std::expected<HANDLE, std::string> parent_job() {
  static std::once_flag once;
  static HANDLE job = nullptr;
  static DWORD error = 0;
  std::call_once(once, [] {
    job = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                           sizeof limits)) {
      error = ::GetLastError();
      if (job)
        ::CloseHandle(job);
      job = nullptr;
    }
  });
  if (!job)
    return std::unexpected(win::error_text(error));
  return job;
}

// Only the three standard handles reach the child, not every inheritable
// handle that another thread holds at the moment.
class HandleList {
 public:
  bool build(const std::vector<HANDLE>& handles) {
    handles_ = handles;
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    std::erase(handles_, nullptr);
    if (handles_.empty())
      return false;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size))
      return false;
    ready_ = true;
    return ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }
  ~HandleList() {
    if (ready_)
      ::DeleteProcThreadAttributeList(get());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool ready_ = false;
};

}  // namespace

struct Process::Impl {
  Handle process;
  DWORD pid = 0;
  std::optional<ExitStatus> status;
  Handle out_pipe;
  Handle err_pipe;
  std::string out;
  std::string err;

  // Reads what a pipe holds now; true when something came. The pipe closes
  // once its writers are all gone and it is empty.
  static bool drain(Handle& pipe, std::string& into) {
    if (!pipe)
      return false;
    bool got = false;
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
        pipe.reset();
        return got;
      }
      if (available == 0)
        return got;
      std::array<char, 8192> buf;
      DWORD n = 0;
      if (!::ReadFile(pipe.get(), buf.data(),
                      std::min<DWORD>(available, static_cast<DWORD>(buf.size())), &n, nullptr)) {
        pipe.reset();
        return got;
      }
      into.append(buf.data(), n);
      got = true;
    }
  }

  // Anonymous pipes cannot be waited on: they are looked at every few
  // milliseconds, and the child's end wakes the wait at once.
  void pump(DWORD wait_ms) {
    const bool got = drain(out_pipe, out) | drain(err_pipe, err);
    if (got || wait_ms == 0)
      return;
    if (!out_pipe && !err_pipe)
      ::WaitForSingleObject(process.get(), wait_ms);
    else
      ::WaitForSingleObject(process.get(), std::min<DWORD>(wait_ms, 5));
  }

  // After the child has ended: its pipes reach their end unless a grandchild
  // still holds them, so waiting for the end is bounded.
  void finish_capture() {
    const DWORD start = ::GetTickCount();
    while ((out_pipe || err_pipe) && ::GetTickCount() - start < 500) {
      if (!(drain(out_pipe, out) | drain(err_pipe, err)))
        ::Sleep(5);
    }
    out_pipe.reset();
    err_pipe.reset();
  }

  std::expected<bool, std::string> reap(DWORD wait_ms) {
    if (status)
      return true;
    const DWORD r = ::WaitForSingleObject(process.get(), wait_ms);
    if (r == WAIT_TIMEOUT)
      return false;
    DWORD code = 0;
    if (r != WAIT_OBJECT_0 || !::GetExitCodeProcess(process.get(), &code))
      return std::unexpected(std::string(internal::kWaitError) + win::last_error_text());
    status = ExitStatus{static_cast<int>(code), 0};
    finish_capture();
    return true;
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

int Process::pid() const {
  return static_cast<int>(impl_->pid);
}

std::expected<std::optional<ExitStatus>, std::string> Process::try_wait() {
  impl_->pump(0);
  auto r = impl_->reap(0);
  if (!r)
    return std::unexpected(r.error());
  if (!*r)
    return std::optional<ExitStatus>();
  return impl_->status;
}

std::expected<ExitStatus, std::string> Process::wait() {
  for (;;) {
    const bool capturing = impl_->out_pipe || impl_->err_pipe;
    auto r = impl_->reap(capturing ? 0 : INFINITE);
    if (!r)
      return std::unexpected(r.error());
    if (*r)
      return *impl_->status;
    impl_->pump(10);
  }
}

void Process::pump(int wait_ms) {
  impl_->pump(static_cast<DWORD>(wait_ms));
}

std::expected<void, std::string> Process::kill() {
  if (impl_->status)
    return {};
  if (!::TerminateProcess(impl_->process.get(), kKilledCode)) {
    const DWORD error = ::GetLastError();
    // It had ended on its own already.
    if (::WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0)
      return {};
    return std::unexpected(std::string(internal::kKillError) + win::error_text(error));
  }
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

  std::string line = quote_windows_argument(options.program);
  if (options.raw_command_line)
    line += " " + *options.raw_command_line;
  else if (!options.args.empty())
    line += " " + windows_command_line(options.args);
  std::wstring command_line = win::wide(line);
  std::wstring environment;
  if (!options.env_additions.empty())
    environment = environment_block(options.env_additions);
  std::wstring folder;
  if (options.working_dir)
    folder = options.working_dir->native();

  Handle streams[3];
  auto in = options.stdin_null ? open_target(Stream::null(), STD_INPUT_HANDLE)
                               : open_target(Stream::inherit(), STD_INPUT_HANDLE);
  if (!in)
    return std::unexpected(in.error());
  streams[0] = std::move(*in);
  auto out = open_target(options.stdout_to, STD_OUTPUT_HANDLE);
  if (!out)
    return std::unexpected(out.error());
  streams[1] = std::move(*out);
  auto err = open_target(options.stderr_to, STD_ERROR_HANDLE);
  if (!err)
    return std::unexpected(err.error());
  streams[2] = std::move(*err);

  auto impl = std::make_unique<Process::Impl>();
  auto make_pipe = [](Handle& read_end, Handle& write_end) -> std::expected<void, std::string> {
    SECURITY_ATTRIBUTES sa = inheritable();
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, &sa, kPipeSize))
      return std::unexpected(win::last_error_text());
    read_end.reset(r);
    write_end.reset(w);
    // The shell's end stays out of every child.
    ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    return {};
  };
  if (options.stdout_to.kind == Stream::Kind::Capture) {
    if (auto r = make_pipe(impl->out_pipe, streams[1]); !r)
      return std::unexpected(r.error());
  }
  if (options.stderr_to.kind == Stream::Kind::Capture) {
    if (auto r = make_pipe(impl->err_pipe, streams[2]); !r)
      return std::unexpected(r.error());
  }

  HANDLE job = nullptr;
  if (options.die_with_parent) {
    auto j = parent_job();
    if (!j)
      return std::unexpected(j.error());
    job = *j;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams[0].get();
  startup.StartupInfo.hStdOutput = streams[1].get();
  startup.StartupInfo.hStdError = streams[2].get();
  HandleList inherited;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (inherited.build({streams[0].get(), streams[1].get(), streams[2].get()})) {
    startup.lpAttributeList = inherited.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  if (options.no_console_window)
    flags |= CREATE_NO_WINDOW;
  // Held until it is in the job, so nothing of it runs outside.
  if (job)
    flags |= CREATE_SUSPENDED;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags,
                        environment.empty() ? nullptr : environment.data(),
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo,
                        &started)) {
    const DWORD error = ::GetLastError();
    // The error does not say whether the program or the folder is wrong; a
    // folder that cannot be entered is named, as the caller's message needs it.
    if (!folder.empty()) {
      const DWORD attributes = ::GetFileAttributesW(folder.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES)
        return std::unexpected(path_text(*options.working_dir) + ": " + win::last_error_text());
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(path_text(*options.working_dir) + ": " +
                               win::error_text(ERROR_DIRECTORY));
    }
    return std::unexpected(win::error_text(error));
  }
  Handle thread(started.hThread);
  impl->process.reset(started.hProcess);
  impl->pid = started.dwProcessId;
  if (job) {
    if (!::AssignProcessToJobObject(job, started.hProcess)) {
      const DWORD error = ::GetLastError();
      ::TerminateProcess(started.hProcess, kKilledCode);
      ::WaitForSingleObject(started.hProcess, INFINITE);
      return std::unexpected(win::error_text(error));
    }
    ::ResumeThread(thread.get());
  }
  // The shell's copies of the child's ends close here, so the pipes end with the child.
  return Process(std::move(impl));
}

void detach(Process process) {
  // Windows keeps no zombies: an ended child goes with the last handle to it.
  (void)process;
}

}  // namespace os
