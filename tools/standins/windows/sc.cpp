// Stand-in for the Windows service tool: `sc.exe <verb> <service> [args...]`.
// Every run appends one line to %TARVELO_STANDIN_LOG%\sc.exe.log (the arguments
// joined by single blanks) and leaves its environment in sc.exe.env.
// A test steers it with files in that folder:
//   sc.state       the service's state, one word (default: missing):
//                  missing (error 1060), RUNNING, START_PENDING, STOPPED,
//                  STOP_PENDING, PAUSED, EN_EJECUCION, PENDIENTE, DETENIDO
//                  (Spanish wording), DENIED (access refused), EMPTY (no output)
//   sc.query       when present, printed as it stands by `query` instead
//   sc.start       what `start` does (default: refuse):
//                  accept  exit 0, state unchanged (never reaches running)
//                  run     exit 0, sc.state becomes RUNNING
//                  refuse  exit 1056 with the tool's refusal text
//   sc.<verb>.exit the exit code of `stop` or `config` (default 0)
//   sc.delay_once  seconds that the next run waits before it acts; that run
//                  takes the file away
#include <cstdlib>
#include <map>

#include "standin.h"

namespace {

namespace fs = std::filesystem;

std::string state_block(const std::string& service, const std::string& state) {
  return "\r\nSERVICE_NAME: " + service +
         "\r\n        TYPE               : 10  WIN32_OWN_PROCESS\r\n"
         "        STATE              : " +
         state +
         "\r\n"
         "        WIN32_EXIT_CODE    : 0  (0x0)\r\n\r\n";
}

int query(const fs::path& dir, const std::string& service, const std::string& state) {
  if (!dir.empty()) {
    if (auto text = standin::read(dir / "sc.query")) {
      standin::out(*text);
      return 0;
    }
  }
  if (state == "missing") {
    standin::out(
        "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\n"
        "The specified service does not exist as an installed service.\r\n\r\n");
    return 1060;
  }
  if (state == "EMPTY")
    return 0;
  if (state == "DENIED") {
    standin::out("[SC] OpenSCManager FAILED 5:\r\n\r\nAccess is denied.\r\n\r\n");
    return 5;
  }
  static const std::map<std::string, std::string> words = {
      {"EN_EJECUCION", "4  EN EJECUCIÓN"},
      {"PENDIENTE", "2  INICIO PENDIENTE"},
      {"DETENIDO", "1  DETENIDO"},
      {"RUNNING", "4  RUNNING"},
      {"START_PENDING", "2  START_PENDING"},
      {"STOP_PENDING", "3  STOP_PENDING"},
      {"PAUSED", "7  PAUSED"},
  };
  auto w = words.find(state);
  standin::out(state_block(service, w == words.end() ? "1  STOPPED" : w->second));
  return 0;
}

void delay_once(const fs::path& dir) {
  const fs::path once = dir / "sc.delay_once";
  const fs::path mine = dir / ("sc.delay_once." + std::to_string(GetCurrentProcessId()));
  if (!MoveFileW(once.c_str(), mine.c_str()))
    return;
  double seconds = std::atof(standin::word(mine).value_or("0").c_str());
  Sleep(static_cast<DWORD>(seconds * 1000));
  DeleteFileW(mine.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const fs::path dir = standin::record_dir();
  const auto args = standin::args(argc, argv);
  standin::record_run(dir, "sc.exe", args);
  if (!dir.empty())
    delay_once(dir);
  const std::string verb = args.size() > 0 ? args[0] : "";
  const std::string service = args.size() > 1 ? args[1] : "";
  const std::string state =
      dir.empty() ? "missing" : standin::word(dir / "sc.state").value_or("missing");

  if (verb == "query")
    return query(dir, service, state);
  if (verb == "start") {
    const std::string mode =
        dir.empty() ? "refuse" : standin::word(dir / "sc.start").value_or("refuse");
    if (mode == "run" || mode == "accept") {
      if (mode == "run")
        standin::write(dir / "sc.state", "RUNNING\n");
      standin::out("\r\nSERVICE_NAME: " + service +
                   "\r\n        STATE              : 2  START_PENDING\r\n");
      return 0;
    }
    standin::out(
        "[SC] StartService FAILED 1056:\r\n\r\nAn instance of the service is already "
        "running.\r\n");
    return 1056;
  }
  if (verb == "stop" || verb == "config") {
    int code = 0;
    if (!dir.empty())
      code = std::atoi(standin::word(dir / ("sc." + verb + ".exit")).value_or("0").c_str());
    standin::out("[SC] " + verb + " " + service + "\r\n");
    return code;
  }
  standin::err("sc.exe stand-in: unknown verb " + verb + "\r\n");
  return 87;
}
