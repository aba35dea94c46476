// The Windows service TarveloServidor, seen through sc.exe's printed answers.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace tarvelo {

enum class ServiceState { Corriendo, Arrancando, Detenido };

inline constexpr std::string_view kServerServiceName = "TarveloServidor";

// "corriendo", "arrancando" or "detenido".
std::string_view service_state_text(ServiceState state);

// Reads sc.exe's output: nothing for no output or error 1060 (no such service).
std::optional<ServiceState> parse_service_query(std::string_view output);

// Runs "sc.exe query TarveloServidor"; nothing also when the tool cannot run.
std::optional<ServiceState> query_server_service();

using Sleeper = std::function<void(std::chrono::milliseconds)>;
void real_sleep(std::chrono::milliseconds pause);

// Runs "sc.exe start TarveloServidor"; false when the tool cannot run or
// refuses. Then up to twenty queries 500 ms apart; true once it runs, and true
// all the same after the twentieth (the readiness probe waits for the rest).
bool start_server_service(const Sleeper& sleep = real_sleep);

}  // namespace tarvelo
