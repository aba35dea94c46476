// The system's name of the calling thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace os {

// Linux keeps 16 bytes for a thread's name, the final NUL included.
inline constexpr std::size_t kThreadNameMax = 15;

// Gives the calling thread `name`, cut to kThreadNameMax bytes.
void set_thread_name(std::string_view name) noexcept;

// The calling thread's name into `out`, always ended by a NUL; empty when the
// system does not say. Allocates nothing, so a signal handler may call it.
void thread_name(char (&out)[kThreadNameMax + 1]) noexcept;

}  // namespace os
