// What the process does when the system asks it to end (SIGTERM at log-out,
// SIGINT from a terminal).
#pragma once

#include <functional>

namespace os {

// Runs `before_end` with the signal's number, once, on a thread of its own:
// the handler only passes the signal on through a pipe. When it returns, the
// signal ends the process as its default action would. A second signal, or
// one that cannot be passed on, ends the process at once. Without a pipe or a
// thread the signals keep their default action.
void on_termination_request(std::function<void(int signal)> before_end);

}  // namespace os
