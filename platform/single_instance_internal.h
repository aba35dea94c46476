// What the two systems' single-instance rules share: the identifier's form,
// the wire's limits and its bounded reading. Internal to the platform.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/single_instance.h"

namespace platform::instance {

inline constexpr char kAck = 0x06;
inline constexpr std::uint32_t kMaxStrings = 65536;
inline constexpr std::size_t kMaxMessageBytes = 4 << 20;
// Each read or write of a hand-over gives up after this.
inline constexpr auto kIoTimeout = std::chrono::seconds(2);
inline constexpr auto kRetryPause = std::chrono::milliseconds(50);

// Letters, digits, '.', '-' and '_', not starting with '.', at most 64: a name
// that is safe in a file name and in a kernel object's name.
bool valid_identifier(std::string_view id);
std::string bad_identifier_text(std::string_view id);

// Appends exactly `count` bytes to `out`; false when the connection ends or
// fails first.
using ReadExact = std::function<bool(std::size_t count, std::string& out)>;

// Reads one message off the wire with its sizes bounded before anything is
// allocated. `after_count` runs once the first four bytes are in; when it
// answers false the message is refused unread.
Result<InstanceMessage> read_message(const ReadExact& read_exact,
                                     const std::function<bool()>& after_count = {});

}  // namespace platform::instance
