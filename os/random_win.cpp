#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "os/random.h"

namespace os {

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      // Secrets built from anything weaker would be worse than stopping.
      std::fprintf(stderr, "BCryptGenRandom: 0x%08lx\n", static_cast<unsigned long>(status));
      std::abort();
    }
    done += chunk;
  }
}

}  // namespace os
