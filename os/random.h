// Cryptographic random bytes from the system source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace os {

// Fills every byte; a failure of the system source ends the process.
void random_bytes(std::span<std::uint8_t> out);
std::uint64_t random_u64();

}  // namespace os
