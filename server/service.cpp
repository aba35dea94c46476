/*
 * Turns the printed answers of a command-line tool into a service state, and starts the service
 * through the same tool. No state is kept between calls, so each answer comes from a fresh run. A
 * start is judged first by the tool's exit code and then by repeated queries, with the pause
 * passed in so that a caller can replace the waiting.
 */
#include "server/service.h"

#include <algorithm>
#include <span>
#include <string>
#include <thread>

#include "os/process.h"
#include "os/text.h"

namespace tarvelo {
namespace {

constexpr std::string_view kServiceTool = "sc.exe";
constexpr std::string_view kNoSuchService = "1060";
// The Spanish word is cut before its accented letter, which ASCII upper-casing leaves as it was:
// "ejecución" and "EJECUCIÓN" agree only up to there.
constexpr std::string_view kRunningWords[] = {"RUNNING", "EN EJECUCI"};
constexpr std::string_view kStartingWords[] = {"START_PENDING", "PENDIENTE"};
constexpr int kStartQueries = 20;
constexpr std::chrono::milliseconds kStartQueryPause{500};

os::LaunchOptions service_tool(std::string_view verb) {
  os::LaunchOptions o;
  o.program = std::string(kServiceTool);
  o.args = {std::string(verb), std::string(kServerServiceName)};
  o.no_console_window = true;
  return o;
}

bool holds_any(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return text.contains(w); });
}

}  // namespace

std::string_view service_state_text(ServiceState state) {
  switch (state) {
    case ServiceState::Corriendo:
      return "corriendo";
    case ServiceState::Arrancando:
      return "arrancando";
    case ServiceState::Detenido:
      return "detenido";
  }
  return "detenido";
}

std::optional<ServiceState> parse_service_query(std::string_view output) {
  // Every word looked for is ASCII.
  const std::string text = os::ascii_upper(os::utf8_lossy(output));
  // The order of the checks decides when several marks occur: 1060 beats a running word, and a
  // running word beats a pending one.
  if (text.empty() || text.contains(kNoSuchService))
    return std::nullopt;
  if (holds_any(text, kRunningWords))
    return ServiceState::Corriendo;
  if (holds_any(text, kStartingWords))
    return ServiceState::Arrancando;
  return ServiceState::Detenido;
}

std::optional<ServiceState> query_server_service() {
  auto out = os::run_captured(service_tool("query"));
  if (!out)
    return std::nullopt;
  return parse_service_query(out->out);
}

void real_sleep(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

bool start_server_service(const Sleeper& sleep) {
  os::LaunchOptions start = service_tool("start");
  auto child = os::launch(start);
  if (!child)
    return false;
  auto status = child->wait();
  if (!status || status->code != 0)
    return false;
  // Pausing takes at most 20 x 500 ms = 10 s. A query without an answer compares unequal to
  // Corriendo and just uses up a turn.
  for (int i = 0; i < kStartQueries; ++i) {
    sleep(kStartQueryPause);
    if (query_server_service() == ServiceState::Corriendo)
      return true;
  }
  return true;
}

}  // namespace tarvelo
