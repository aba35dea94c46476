#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "os/random.h"
#include "os/system.h"
#include "os/system_internal.h"
#include "os/text.h"

namespace os {
namespace {

using namespace internal;

constexpr int kMaxLinkHops = 40;
constexpr mode_t kNewFileMode = 0644;

std::string errno_text(int error) {
  return utf8_lossy(std::strerror(error));
}

// The file that a write to `path` replaces: `path` itself, or what its links
// (this user's only) lead to.
std::expected<std::filesystem::path, std::string> write_destination(std::filesystem::path path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return path;
    if (st.st_uid != ::geteuid())
      return std::unexpected(kForeignLink + path_text(path));
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec)
      return std::unexpected(utf8_lossy(ec.message()));
    path = path.parent_path() / next;
  }
  return std::unexpected(errno_text(ELOOP));
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v)
    return std::nullopt;
  return std::string(v);
}

std::filesystem::path temp_dir() {
  // The first variable that is set and not empty wins, in this order.
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    if (auto v = get_env(name); v && !v->empty())
      return *v;
  }
  return "/tmp";
}

std::expected<std::filesystem::path, std::string> current_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return std::unexpected(std::string(kExeError) + utf8_lossy(ec.message()));
  return p;
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path target = dir.lexically_normal();
  // A trailing separator would make lstat follow a link.
  if (!target.has_filename() && target.has_relative_path())
    target = target.parent_path();
  // Create from the top down, each new level owner-only.
  std::filesystem::path built;
  for (const auto& part : target) {
    built /= part;
    if (built == target || part.empty())
      continue;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(kCreateFolderError + path_text(built) + ": " + errno_text(errno));
  }
  if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(kCreateFolderError + path_text(target) + ": " + errno_text(errno));

  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0)
    return std::unexpected(kCreateFolderError + path_text(target) + ": " + errno_text(errno));
  const std::string prefix = std::string(kCreateFolderError) + path_text(target) + ": ";
  if (S_ISLNK(st.st_mode))
    return std::unexpected(prefix + kIsSymlink + path_text(target));
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(prefix + kNotAFolder + path_text(target));
  if (st.st_uid != ::geteuid())
    return std::unexpected(prefix + kForeignOwner + path_text(target));
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return std::unexpected(prefix + kWritableByOthers + path_text(target));
  return {};
}

std::optional<std::string> read_regular_file(const std::filesystem::path& file) {
  // Non-blocking, so a pipe under the name cannot hold the caller.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.emplace();
    // One byte more than its size, so a file of that size ends in one read.
    bytes->resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t done = 0;
    for (;;) {
      if (done == bytes->size())
        bytes->resize(bytes->size() * 2);
      ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        bytes.reset();
        break;
      }
      if (n == 0) {
        bytes->resize(done);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return bytes;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   std::optional<unsigned> exact_mode) {
  auto destination = write_destination(target);
  if (!destination)
    return std::unexpected(destination.error());
  const std::filesystem::path& file = *destination;
  std::filesystem::path folder = file.parent_path();
  if (folder.empty())
    folder = ".";
  struct stat old {};
  const bool replaces = ::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  mode_t mode = kNewFileMode;
  if (exact_mode)
    mode = static_cast<mode_t>(*exact_mode & 07777);
  else if (replaces)
    mode = old.st_mode & 0777;

  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%llx%s", static_cast<unsigned long long>(random_u64()),
                internal::kTempSuffix.data());
  std::filesystem::path temp = file;
  temp += suffix;

  // Owner-only until the mode is set, so no reader gets in on the way.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(errno_text(errno));
  auto fail = [&](int error) -> std::expected<void, std::string> {
    if (fd >= 0)
      ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(error));
  };
  // Only root may give a file away; anyone else keeps what fchown allows.
  if (!exact_mode && replaces && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
    (void)::fchown(fd, old.st_uid, old.st_gid);
  // The mask may have narrowed the mode; set it exactly before any byte lands.
  if (::fchmod(fd, mode) != 0)
    return fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0)
    return fail(errno);
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0)
    return fail(errno);
  if (::rename(temp.c_str(), file.c_str()) != 0)
    return fail(errno);
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<void, std::string> write_service_file_atomic(const std::filesystem::path& target,
                                                           std::string_view bytes) {
  return write_file_atomic(target, bytes, 0600);
}

std::expected<bool, std::string> make_owner_only(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return std::unexpected(errno_text(errno));
  if ((st.st_mode & 077) == 0)
    return false;
  if (::chmod(file.c_str(), st.st_mode & 07700) != 0)
    return std::unexpected(errno_text(errno));
  return true;
}

std::size_t remove_stale_write_temps(const std::filesystem::path& target,
                                     std::chrono::system_clock::time_point before) {
  const std::string record = target.filename().string();
  std::error_code ec;
  std::size_t removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!internal::is_write_temp_of(name, record))
      continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0)
      continue;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (changed < before && remove_own_file(entry.path()))
      ++removed;
  }
  return removed;
}

bool remove_own_file(const std::filesystem::path& file) {
  // In a shared sticky folder nobody else can swap our file between the
  // check and the unlink.
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  return ::unlink(file.c_str()) == 0;
}

}  // namespace os
