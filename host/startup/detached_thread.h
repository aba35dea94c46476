// Threads that the start leaves running on their own.
#pragma once

#include <functional>
#include <string_view>

#include "os/text.h"

namespace tarvelo {

// Runs `body` on a detached thread. A system that refuses the thread leaves
// `refused`, filled with its reason, in `log` (the start-up log when none is
// given) instead, and the caller goes on.
void start_detached(os::FillPattern<1> refused,
                    std::function<void()> body,
                    const std::function<void(std::string_view)>& log = {});

}  // namespace tarvelo
