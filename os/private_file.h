// Files that only this user may read, made new for one use.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace os {

struct PrivateFileError {
  // The name is held by a link or by a file that is not this user's own.
  bool foreign = false;
  // The system's text otherwise (not decoded).
  std::string system_text;
};

// Creates `path` exclusively, owner-only (0600) and never through a link, and
// writes `bytes` to it. A regular file of this user that stood there is
// removed first; in a sticky temporary folder nobody else can swap it between
// the check and the removal. A write that fails removes the file again.
std::expected<void, PrivateFileError> write_new_private_file(const std::filesystem::path& path,
                                                             std::string_view bytes);

}  // namespace os
