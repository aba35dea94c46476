/*
 * Starts a thread that nobody joins and turns the system's refusal to create it into a log line.
 */
#include "host/startup/detached_thread.h"

#include <system_error>
#include <thread>
#include <utility>

#include "host/startup/startup_log.h"

namespace tarvelo {

void start_detached(os::FillPattern<1> refused,
                    std::function<void()> body,
                    const std::function<void(std::string_view)>& log) {
  try {
    // What `body` throws surfaces on the new thread, beyond this catch.
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    std::string line = os::fill(refused, os::utf8_lossy(e.what()));
    if (log)
      log(line);
    else
      log_startup(std::move(line));
  }
}

}  // namespace tarvelo
