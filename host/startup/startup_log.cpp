#include "host/startup/startup_log.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "host/startup/startup_log_file.h"
#include "os/append_file.h"
#include "os/system.h"
#include "os/text.h"

namespace tarvelo {

namespace {

constexpr std::string_view kAppDataVariable = "APPDATA";
constexpr std::string_view kCutMark = "…";

struct LogLocation {
  std::filesystem::path file;
  // Under the temporary folder, which other users share.
  bool shared_parent = false;
};

LogLocation locate_log() {
  if (auto app_data = os::get_env(kAppDataVariable)) {
    return {os::path_from_utf8(*app_data) / kStartupLogFolder / kStartupLogFile, false};
  }
  return {os::temp_dir() / kStartupLogFolder / kStartupLogFile, true};
}

// False when the folder may not receive the log.
bool prepare_folder(const LogLocation& where) {
  const std::filesystem::path folder = where.file.parent_path();
  if (where.shared_parent)
    return os::ensure_private_dir(folder).has_value();
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  return true;
}

// Valid UTF-8 on one line and at most the limit, cut with a mark.
std::string bounded_line(std::string_view message) {
  // Escaping never shortens a text, so nothing past the limit could survive.
  const bool longer = message.size() > kStartupLogMessageLimit;
  std::string text =
      os::escape_control_characters(os::utf8_lossy(message.substr(0, kStartupLogMessageLimit)));
  if (!longer && text.size() <= kStartupLogMessageLimit)
    return text;
  std::size_t end = std::min(text.size(), kStartupLogMessageLimit - kCutMark.size());
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  // Nor in the middle of an escape.
  const std::size_t escape = text.rfind("\\u", end);
  if (escape != std::string::npos && escape + 6 > end)
    end = escape;
  text.resize(end);
  text += kCutMark;
  return text;
}

// Lines of all threads pass here without a lock; only the rename takes one.
std::mutex g_rotation;

// A full log becomes the previous file and a new one begins. Another process
// or thread that rotated first has left a new file at the path already.
os::NativeHandle rotate_if_full(const LogLocation& where, os::NativeHandle file) {
  if (os::open_file_size(file) < kStartupLogFileLimit)
    return file;
  const std::string path = os::path_to_utf8(where.file);
  {
    std::lock_guard lock(g_rotation);
    if (os::names_open_file(path.c_str(), file)) {
      std::error_code ignored;
      std::filesystem::rename(where.file, where.file.parent_path() / kStartupLogPreviousFile,
                              ignored);
    }
  }
  os::close_file(file);
  return open_startup_log(path.c_str(), where.shared_parent);
}

void append_entry(std::initializer_list<std::string_view> lines) {
  const LogLocation where = locate_log();
  if (!prepare_folder(where))
    return;
  os::NativeHandle file =
      open_startup_log(os::path_to_utf8(where.file).c_str(), where.shared_parent);
  if (file == os::kNoHandle)
    return;
  file = rotate_if_full(where, file);
  if (file == os::kNoHandle)
    return;
  std::string entry = "[";
  entry += std::to_string(startup_log_millis(std::chrono::system_clock::now()));
  entry += "] ";
  std::string_view separator;
  for (std::string_view line : lines) {
    entry += separator;
    entry += bounded_line(line);
    separator = "\n";
  }
  entry += '\n';
  write_startup_log_entry(file, entry.data(), entry.size());
  os::close_file(file);
}

}  // namespace

os::NativeHandle open_startup_log(const char* path, bool shared_parent) {
  return os::open_append(path, shared_parent);
}

void write_startup_log_entry(os::NativeHandle file, const char* text, std::size_t size) {
  if (!os::ends_at_line_start(file))
    os::write_all(file, "\n", 1);
  // One write for the whole entry, so entries of concurrent writers do not
  // interleave; only a write cut short goes on with a second one.
  const std::size_t written = os::write_all(file, text, size);
  if (written > 0 && written < size)
    os::write_all(file, "\n", 1);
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
  return since.count() < 0 ? 0 : static_cast<unsigned long long>(since.count());
}

void log_startup_lines(std::initializer_list<std::string_view> lines) {
  append_entry(lines);
}

void log_startup(std::string&& message) {
  append_entry({message});
}

void log_startup(std::string_view message) {
  append_entry({message});
}

}  // namespace tarvelo
