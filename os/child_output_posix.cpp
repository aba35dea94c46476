/*
 * Opens the emptied file once and duplicates its descriptor for the second stream; the destructor
 * closes whichever of the two were obtained.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/child_output.h"

namespace os {

ChildOutput::~ChildOutput() {
  if (err >= 0)
    ::close(err);
  if (out >= 0)
    ::close(out);
}

std::expected<void, ChildOutputError> open_child_output(const std::filesystem::path& file,
                                                        ChildOutput& output) {
  output.out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (output.out < 0)
    return std::unexpected(ChildOutputError{false, std::strerror(errno)});
  // The duplicate shares the file position and append mode. If it fails, `out` stays open for the
  // destructor.
  output.err = ::fcntl(output.out, F_DUPFD_CLOEXEC, 0);
  if (output.err < 0)
    return std::unexpected(ChildOutputError{true, std::strerror(errno)});
  return {};
}

}  // namespace os
