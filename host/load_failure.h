// When the window fails to load a remote page (the point-of-sale server's or a
// terminal's server), it goes back to the shell's own page for this
// computer's role with the reason in Spanish and a retry: the connecting page
// for a terminal, the splash page with the error display for a server.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "records/mode_config.h"

namespace tarvelo {

// "La página <address> no abrió: <reason>."
std::string load_failure_message(const platform::LoadFailure& failure);

struct FailurePage {
  std::string_view page;  // "conectando.html" or "index.html"
  std::string address;    // the own page's absolute address, with the reason and the retry
};
// Where the window goes for `role`; nothing when the load that failed was one
// of the shell's own pages (they have nowhere better to go).
std::optional<FailurePage> load_failure_page(const platform::LoadFailure& failure,
                                             const std::optional<ModoConfig>& role);

struct LoadFailureWorld {
  std::function<std::optional<ModoConfig>()> read_role;
  std::function<void(std::string_view line)> log;
  // Evaluates in the window whose load failed.
  std::function<void(std::string script)> eval;
};
void handle_load_failure(const LoadFailureWorld& world, const platform::LoadFailure& failure);

// The window-event listener that program start registers: load failures of
// the window "main" only.
platform::WindowEventListener load_failure_listener();

}  // namespace tarvelo
