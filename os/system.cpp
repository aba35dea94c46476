/*
 * Recognises leftover temporary files by their names and tells the time, both now and at this
 * process's start.
 */
#include <chrono>

#include "os/system.h"
#include "os/system_internal.h"

namespace os {
namespace {

constexpr std::size_t kMaxTempHexDigits = 16;

const std::chrono::system_clock::time_point g_process_start = std::chrono::system_clock::now();

}  // namespace

namespace internal {

bool is_write_temp_of(std::string_view name, std::string_view record) {
  if (!name.starts_with(record) || !name.ends_with(kTempSuffix))
    return false;
  name.remove_prefix(record.size());
  name.remove_suffix(kTempSuffix.size());
  // The size includes the dot, so 2 to 17 characters mean 1 to 16 digits: ".1f" passes, a lone "."
  // does not.
  if (!name.starts_with('.') || name.size() < 2 || name.size() > kMaxTempHexDigits + 1)
    return false;
  return name.find_first_not_of("0123456789abcdef", 1) == std::string_view::npos;
}

}  // namespace internal

std::chrono::system_clock::time_point process_start_time() {
  return g_process_start;
}

unsigned long long unix_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock before 1970 gives a negative count, which the cast alone would turn into a huge
  // number.
  return ms < 0 ? 0 : static_cast<unsigned long long>(ms);
}

}  // namespace os
