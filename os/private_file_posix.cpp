#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/private_file.h"

namespace os {
namespace {

PrivateFileError system_error(int error) {
  return {false, std::strerror(error)};
}

int open_new_private(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool is_own_regular_file(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::expected<void, PrivateFileError> write_new_private_file(const std::filesystem::path& path,
                                                             std::string_view bytes) {
  const char* name = path.c_str();
  int fd = open_new_private(name);
  if (fd < 0 && errno == EEXIST) {
    if (!is_own_regular_file(name))
      return std::unexpected(PrivateFileError{true, {}});
    if (::unlink(name) != 0 && errno != ENOENT)
      return std::unexpected(system_error(errno));
    fd = open_new_private(name);
    if (fd < 0 && errno == EEXIST)
      return std::unexpected(PrivateFileError{true, {}});
  }
  if (fd < 0)
    return std::unexpected(system_error(errno));

  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      ::unlink(name);
      return std::unexpected(system_error(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(name);
    return std::unexpected(system_error(error));
  }
  return {};
}

}  // namespace os
