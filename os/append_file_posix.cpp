/*
 * Appends to a file and inspects it through bare system calls on a descriptor, which the caller
 * keeps and closes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/append_file.h"

namespace os {

int open_append(const char* path, bool private_file) noexcept {
  if (private_file)
    return ::open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  return ::open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

std::size_t write_all(int fd, const char* data, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    // A signal came before any byte was written, so the same piece is tried again.
    if (n < 0 && errno == EINTR)
      continue;
    // Zero ends the loop too, which could otherwise spin without progress.
    if (n <= 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool ends_at_line_start(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0)
    return true;
  char last = '\n';
  // Reads at an explicit offset, leaving the file position alone.
  if (::pread(fd, &last, 1, st.st_size - 1) != 1)
    return true;
  return last == '\n';
}

std::uint64_t open_file_size(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0)
    return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool names_open_file(const char* path, int fd) noexcept {
  struct stat open_file {
  }, named{};
  // Inode numbers are unique only within one device, so both must match; a renamed or removed path
  // answers false.
  return ::fstat(fd, &open_file) == 0 && ::lstat(path, &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

void close_file(int fd) noexcept {
  ::close(fd);
}

}  // namespace os
