/*
 * Writes the start-up log with no state kept between calls: each line locates the file, prepares
 * its folder, opens, appends and closes. Whether the location is shared is decided once, in
 * locate_log, and governs both the folder check and the open flags.
 */
#include "host/startup_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "host/startup_log_file.h"
#include "os/system.h"
#include "os/text.h"

namespace tarvelo {

namespace {

constexpr std::string_view kAppDataVariable = "APPDATA";

struct LogLocation {
  std::filesystem::path file;
  // Under the temporary folder, which other users share.
  bool shared_parent = false;
};

LogLocation locate_log() {
  if (auto app_data = os::get_env(kAppDataVariable)) {
    return {std::filesystem::path(*app_data) / kStartupLogFolder / kStartupLogFile, false};
  }
  return {os::temp_dir() / kStartupLogFolder / kStartupLogFile, true};
}

// False when the folder may not receive the log.
bool prepare_folder(const LogLocation& where) {
  const std::filesystem::path folder = where.file.parent_path();
  if (where.shared_parent)
    return os::ensure_private_dir(folder).has_value();
  if (!folder.empty()) {
    // The error is dropped because a folder that could not be made shows up as a failed open.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  return true;
}

void append_line(std::string_view message) {
  const LogLocation where = locate_log();
  if (!prepare_folder(where))
    return;
  const int fd = open_startup_log(where.file.c_str(), where.shared_parent);
  if (fd < 0)
    return;
  std::string line = "[";
  line += std::to_string(startup_log_millis(std::chrono::system_clock::now()));
  line += "] ";
  // A message with malformed UTF-8 is still logged, with replacement characters.
  line += os::utf8_lossy(message);
  line += '\n';
  // One write per line, so lines of concurrent writers do not interleave.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

int open_startup_log(const char* path, bool shared_parent) {
  if (shared_parent) {
    // O_NOFOLLOW makes the open fail if the file itself is a symbolic link, and a new file is
    // readable and writable by its owner only.
    return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

std::filesystem::path startup_log_path() {
  return locate_log().file;
}

bool prepare_startup_log_folder() {
  const LogLocation where = locate_log();
  prepare_folder(where);
  return where.shared_parent;
}

unsigned long long startup_log_millis(std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  // A negative count would turn into a huge number when converted to unsigned.
  return since.count() < 0 ? 0 : static_cast<unsigned long long>(since.count());
}

void log_startup(std::string&& message) {
  append_line(message);
}

void log_startup(std::string_view message) {
  append_line(message);
}

}  // namespace tarvelo
