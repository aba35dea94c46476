/*
 * Writes the print file on POSIX systems, creating it anew so that neither a link nor another
 * user's file receives the bytes. If the name is taken by a file of this user, it is unlinked and
 * the creation tried once more. A failed write or close removes the partial file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "commands/printing.h"
#include "os/text.h"

namespace tarvelo {
namespace {

constexpr std::string_view kForeignFileText =
    "ya existe un archivo ajeno o un enlace con ese nombre";

std::string system_error_text(int error) {
  return os::utf8_lossy(std::strerror(error));
}

// O_EXCL refuses any existing name, dangling links included, so the 0600 mode applies to a new
// file.
int open_new_private(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Only this user's own regular file may be replaced; in a sticky temporary
// folder nobody else can swap it between the check and the unlink.
bool is_own_regular_file(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::expected<void, std::string> write_print_file(const std::filesystem::path& path,
                                                  std::string_view bytes) {
  const char* name = path.c_str();
  int fd = open_new_private(name);
  if (fd < 0 && errno == EEXIST) {
    if (!is_own_regular_file(name))
      return std::unexpected(std::string(kForeignFileText));
    // ENOENT means the old file is already gone, which is what was wanted.
    if (::unlink(name) != 0 && errno != ENOENT)
      return std::unexpected(system_error_text(errno));
    fd = open_new_private(name);
    // The name was taken again after the unlink; there is no second retry.
    if (fd < 0 && errno == EEXIST)
      return std::unexpected(std::string(kForeignFileText));
  }
  if (fd < 0)
    return std::unexpected(system_error_text(errno));

  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // Saved first because close and unlink may overwrite errno.
      int error = errno;
      ::close(fd);
      ::unlink(name);
      return std::unexpected(system_error_text(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(name);
    return std::unexpected(system_error_text(error));
  }
  return {};
}

}  // namespace tarvelo
