/*
 * Packs eight random bytes into one integer, first byte highest.
 */
#include "os/random.h"

namespace os {

std::uint64_t random_u64() {
  std::uint8_t b[8];
  random_bytes(b);
  std::uint64_t v = 0;
  for (auto x : b)
    v = (v << 8) | x;
  return v;
}

}  // namespace os
