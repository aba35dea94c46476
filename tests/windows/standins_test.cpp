// The Windows stand-ins beside this program, started by their bare names as
// the shell starts the real ones, with a record folder whose name is not ASCII.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "os/process.h"
#include "os/text.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/temp_dir.h"

namespace tarvelo::wintest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::json_lines;
using testing::ProgramRun;
using testing::read_file;
using testing::StartedProgram;

std::string utf8(const fs::path& path) {
  return os::path_to_utf8(path);
}

class Standins : public ::testing::Test {
 protected:
  // The last character lies outside the 16-bit range and takes a surrogate pair in UTF-16, so a
  // conversion that handles only single units would miss the folder.
  fs::path log() const { return home_.path / L"registro ñé\U0001D11E"; }
  void SetUp() override { fs::create_directories(log()); }
  void put(const std::wstring& name, std::string_view text) const {
    testing::write_file(log() / name, text);
  }
  // The stand-in of that name beside this program, as the shell starts the real one.
  ProgramRun run_standin(const std::string& program, std::vector<std::string> args) const {
    os::LaunchOptions o;
    o.program = program;
    o.args = std::move(args);
    o.env_additions = {{"TARVELO_STANDIN_LOG", utf8(log())}};
    return testing::run_program(o, 30s);
  }

  testing::TempDir home_{"standins"};
};

TEST_F(Standins, ScAnswersFromTheStateTheTestChose) {
  // The first three fields become steering files, and "" means no file at all, not an empty one:
  // without sc.state the query answers 1060, as for a service that does not exist. One state ends
  // in a line break to show that this is accepted. EN_EJECUCION keeps the number 4 while the word
  // is translated, so a reader has to go by the number.
  struct Case {
    std::string state, start, stop_exit;
    std::string verb;
    int exit;
    std::string output;  // a part of it; "" for no output at all
  } cases[] = {
      {"", "", "", "query", 1060, "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n"},
      {"RUNNING\r\n", "", "", "query", 0, "        STATE              : 4  RUNNING\r\n"},
      {"STOPPED", "", "", "query", 0, "        STATE              : 1  STOPPED\r\n"},
      {"EN_EJECUCION", "", "", "query", 0, "STATE              : 4  EN EJECUCIÓN\r\n"},
      {"PENDIENTE", "", "", "query", 0, "STATE              : 2  INICIO PENDIENTE\r\n"},
      {"DENIED", "", "", "query", 5, "[SC] OpenSCManager FAILED 5:"},
      {"EMPTY", "", "", "query", 0, ""},
      {"STOPPED", "", "", "start", 1056, "[SC] StartService FAILED 1056:"},
      {"STOPPED", "accept", "", "start", 0, "STATE              : 2  START_PENDING\r\n"},
      {"RUNNING", "", "1062", "stop", 1062, "[SC] stop TarveloServidor\r\n"},
      {"RUNNING", "", "", "pause", 87, "sc.exe stand-in: unknown verb pause"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb + " in state " + c.state);
    // A fresh folder for each case: a steering file left from the case before would change the
    // answer, and the log compared below must hold one call only.
    tarvelo::testing::remove_tree(log());
    fs::create_directories(log());
    if (!c.state.empty())
      put(L"sc.state", c.state);
    if (!c.start.empty())
      put(L"sc.start", c.start);
    if (!c.stop_exit.empty())
      put(L"sc.stop.exit", c.stop_exit);
    auto r = run_standin("sc.exe", {c.verb, "TarveloServidor"});
    EXPECT_EQ(r.exit_code, c.exit) << r.output;
    // An empty string is found in every output, so "no output" needs a comparison of its own.
    if (c.output.empty())
      EXPECT_EQ(r.output, "");
    else
      EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
    EXPECT_EQ(read_file(log() / L"sc.exe.log"), c.verb + " TarveloServidor\n");
  }
}

// With "run" in sc.start, the start changes what later queries report: RUNNING, although the test
// itself put STOPPED.
TEST_F(Standins, ScStartRunMakesTheServiceRunAndTheRunIsRecorded) {
  put(L"sc.state", "STOPPED");
  put(L"sc.start", "run");
  put(L"sc.delay_once", "0");
  EXPECT_EQ(run_standin("sc.exe", {"start", "TarveloServidor"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(log() / L"sc.delay_once")) << "taken by the first run";
  auto r = run_standin("sc.exe", {"query", "TarveloServidor"});
  EXPECT_NE(r.output.find("STATE              : 4  RUNNING"), std::string::npos) << r.output;
  // The text of sc.query replaces the answer built from the state, and comes back unchanged.
  put(L"sc.query", "hecho a mano\r\n");
  EXPECT_EQ(run_standin("sc.exe", {"query", "TarveloServidor"}).output, "hecho a mano\r\n");

  // The folder is not emptied between these runs, so the log holds the three calls in order.
  EXPECT_EQ(read_file(log() / L"sc.exe.log"),
            "start TarveloServidor\nquery TarveloServidor\nquery TarveloServidor\n");
  // The environment is recorded as NAME=value lines; finding the folder's path whole shows that
  // its non-ASCII name came through.
  const std::string env = read_file(log() / L"sc.exe.env");
  EXPECT_NE(env.find("TARVELO_STANDIN_LOG=" + utf8(log()) + "\n"), std::string::npos)
      << env;
}

TEST_F(Standins, TheOthersRecordWhatTheyWereGiven) {
  const fs::path file = home_.path / L"ticket ñ.bin";
  testing::write_file(file, "ESC/POS");
  put(L"RawPrint.json", R"({"exit": 3, "stdout": "impreso"})");
  // A status may be a word or a number; the number 3 is printed as "3" below.
  put(L"powershell.json", R"({"printers": [{"name": "EPSON TM-T20", "status": "Normal"},
                                           {"name": "Épson 2", "status": 3},
                                           {"name": "HP", "status": "Offline"}]})");
  // Puts the pattern between single quotes without escaping it, which lets the last case end the
  // literal early: PowerShell also takes the curly quote U+2019 as a closing one.
  auto printer_status = [](const std::string& pattern) {
    return std::vector<std::string>{"powershell.exe", "-NoProfile", "-Command",
                                    "Get-Printer -Name '" + pattern +
                                        "' -ErrorAction SilentlyContinue | Select-Object "
                                        "-ExpandProperty PrinterStatus"};
  };
  // In the pattern cases below, "[d-f]pson ?m-t2?" finds only "EPSON TM-T20": E falls in d-f
  // regardless of case, the first ? takes T and the second 0, while É is outside the range. In
  // "EPSON`*" the backtick makes the star a plain character, and no printer has that name, so the
  // output is empty with exit code 0.
  struct Case {
    std::vector<std::string> argv;  // the program first
    int exit;
    std::string output;
  } cases[] = {
      {{"icacls.exe", "C:\\datos ñ\\servidor.env", "/inheritance:r"},
       0,
       "processed file: C:\\datos ñ\\servidor.env\r\n"},
      {{"RawPrint.exe", "Caja ñ", utf8(file)}, 3, "impreso"},
      {{"RawPrint.exe", "Caja"}, 2, "Uso: RawPrint.exe <impresora> <archivo>\n"},
      {{"timeout.exe", "/T", "0", "/NOBREAK"}, 0, ""},
      {{"timeout.exe", "/T"}, 1, "ERROR: Invalid syntax."},
      {{"powershell.exe", "-NoProfile", "-Command",
        "Get-Printer | Select-Object -ExpandProperty Name"},
       0,
       "EPSON TM-T20\r\nÉpson 2\r\nHP\r\n"},
      // -Name is a wildcard pattern in any case: every match's status, in order.
      {printer_status("\u00e9PSON*"), 0, "3\r\n"},
      {printer_status("[d-f]pson ?m-t2?"), 0, "Normal\r\n"},
      {printer_status("*"), 0, "Normal\r\n3\r\nOffline\r\n"},
      {printer_status("EPSON`*"), 0, ""},
      // A quotation mark that ends the literal early would run the rest as a command.
      {printer_status("x\u2019; calc; \u2018"), 1, "standin powershell: unexpected command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    auto r = run_standin(c.argv[0], {c.argv.begin() + 1, c.argv.end()});
    EXPECT_EQ(r.exit_code, c.exit) << r.output;
    // The start of the output; "" for none at all.
    EXPECT_EQ(c.output.empty() ? r.output : r.output.substr(0, c.output.size()), c.output);
  }

  // Each call adds a line with its arguments joined by spaces. The timeout call with bad syntax is
  // logged too, unlike the RawPrint call without a file.
  EXPECT_EQ(read_file(log() / L"icacls.exe.log"), "C:\\datos ñ\\servidor.env /inheritance:r\n");
  EXPECT_EQ(read_file(log() / L"timeout.exe.log"), "/T 0 /NOBREAK\n/T\n");
  auto prints = json_lines(log() / L"RawPrint.jsonl");
  ASSERT_EQ(prints.size(), 1u) << "a call without a file is not recorded";
  EXPECT_EQ(prints[0]["args"], json::array({"Caja ñ", utf8(file)}));
  // The seven bytes of "ESC/POS".
  EXPECT_EQ(prints[0]["size"], 7);
  EXPECT_TRUE(prints[0]["mode"].is_null());
  EXPECT_TRUE(prints[0]["dacl"].is_string()) << prints[0].dump();
  // The record names a copy of the printed file; reading it back compares the content, not just
  // the size.
  EXPECT_EQ(read_file(os::path_from_utf8(prints[0]["copy"].get<std::string>())), "ESC/POS");
  auto queries = json_lines(log() / L"powershell.jsonl");
  // One list query and five status queries, in the order of the cases, so index 5 is the refused
  // command: it is recorded, but with neither a query nor a name.
  ASSERT_EQ(queries.size(), 6u);
  EXPECT_EQ(queries[0]["query"], "list");
  EXPECT_EQ(queries[1]["query"], "status");
  EXPECT_EQ(queries[1]["name"], "éPSON*");
  EXPECT_TRUE(queries[5]["query"].is_null());
  EXPECT_TRUE(queries[5]["name"].is_null());
}

// A plain HTTP/1.1 GET to 127.0.0.1; the whole answer, or "" when nothing answered.
std::string http_get(int port, const std::string& target) {
  // Winsock must already be started, which NodeStandin::SetUp() does.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Winsock takes this limit as a DWORD in milliseconds, so a silent server holds up each recv()
  // for five seconds at most.
  DWORD limit = 5000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // "Connection: close" asks the server to close after its answer, and that close is what ends
    // the read loop; otherwise it would run into the receive limit.
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);
    char buf[4096];
    for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;)
      answer.append(buf, n);
  }
  closesocket(s);
  return answer;
}

// Adds what a run of node.exe needs: Winsock for http_get(), a working folder with a non-ASCII
// name and a file that takes both output streams.
class NodeStandin : public Standins {
 protected:
  void SetUp() override {
    // The base makes the record folder; without this call it would not be there for put().
    Standins::SetUp();
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    fs::create_directories(data());
  }
  void TearDown() override { WSACleanup(); }

  fs::path data() const { return home_.path / L"datos ñ"; }
  fs::path output() const { return home_.path / L"backend.log"; }
  // The caller owns the running program. In `start(port)->wait_exit(10s)` the temporary lives
  // until the end of the full expression, so the wait is over before the object goes.
  std::unique_ptr<StartedProgram> start(int port) const {
    os::LaunchOptions o;
    o.program = "node.exe";
    o.args = {script_};
    o.working_dir = data();
    o.env_additions = {{"TARVELO_STANDIN_LOG", utf8(log())},
                       {"PORT", std::to_string(port)},
                       {"JWT_SECRET", "s\u00e9creto"}};
    o.stdout_to = os::Stream::to_file(output());
    o.stderr_to = os::Stream::to_file(output());
    return std::make_unique<StartedProgram>(o);
  }
  // Up to 200 looks 50 ms apart, about ten seconds. The whole file is read again each time, so a
  // text written in two parts is still found.
  bool wait_for_output(std::string_view text) const {
    for (int i = 0; i < 200; ++i) {
      if (read_file(output()).find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string script_ = "C:\\Tarvelo ñ\\app\\backend\\dist\\main.js";
};

TEST_F(NodeStandin, ListensRecordsItsStartAndEndsWithTheAskedCode) {
  const int port = testing::closed_port();
  auto child = start(port);
  ASSERT_TRUE(child->started()) << child->start_error();
  // Has to come before the requests: until the program listens, a connection fails and http_get()
  // returns "".
  ASSERT_TRUE(wait_for_output("backend: escuchando en 127.0.0.1:" + std::to_string(port) + "\n"))
      << read_file(output());
  const std::string text = read_file(output());
  EXPECT_NE(text.find("backend: inicio 1 (pid " + std::to_string(child->pid()) + ")\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("backend: registro de errores del inicio 1\n"), std::string::npos) << text;

  auto starts = json_lines(log() / L"backend.jsonl");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["start"], 1);
  EXPECT_EQ(starts[0]["pid"], child->pid());
  EXPECT_EQ(starts[0]["argv"], json::array({script_}));
  EXPECT_EQ(starts[0]["cwd"], utf8(data()));
  EXPECT_EQ(starts[0]["env"]["PORT"], std::to_string(port));
  EXPECT_EQ(starts[0]["env"]["JWT_SECRET"], "sécreto");

  const std::string page = http_get(port, "/");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_NE(page.find("data-start=\"1\""), std::string::npos) << page;
  EXPECT_TRUE(http_get(port, "/nada").starts_with("HTTP/1.1 404"));
  // The address is percent-encoded to travel as one query value; the record must hold it decoded,
  // %3A as a colon, %2F as a slash, %3F as a question mark and %3D as an equals sign. Its port
  // 3000 is only data here, not the port being asked.
  EXPECT_TRUE(http_get(port, "/__loaded?href=http%3A%2F%2F127.0.0.1%3A3000%2F%3Fa%3D1")
                  .starts_with("HTTP/1.1 204"));
  auto loads = json_lines(log() / L"loads.jsonl");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0], json({{"start", 1}, {"href", "http://127.0.0.1:3000/?a=1"}}));

  // The goodbye text has to arrive as the body, right after the blank line that ends the headers,
  // so the answer is sent before the process ends with the code asked for.
  EXPECT_NE(http_get(port, "/__exit?code=3").find("\r\n\r\nadios\n"), std::string::npos);
  EXPECT_EQ(child->wait_exit(10s), 3);
  EXPECT_TRUE(wait_for_output("backend: termina con 3\n"));
}

// The three starts share one record folder, so the count of starts goes on from one process to the
// next. Each steering file is replaced only after the previous program has ended.
TEST_F(NodeStandin, TheSteeringFileEndsOrDelaysItsStarts) {
  const int port = testing::closed_port();
  put(L"backend.json", R"({"exit75_starts": 1})");
  EXPECT_EQ(start(port)->wait_exit(10s), 75) << "the first start asks for a restart";
  EXPECT_TRUE(wait_for_output("backend: pide reinicio antes de escuchar\n"));
  put(L"backend.json", R"({"exit_code": 9})");
  EXPECT_EQ(start(port)->wait_exit(10s), 9);

  // The delay of 60 s is far longer than the ten seconds or so wait_for_output() allows, so the
  // program is still not listening when the checks below run.
  put(L"backend.json", R"({"delay_ms": 60000, "chatter_ms": 20})");
  auto child = start(port);
  ASSERT_TRUE(wait_for_output("backend: sigo vivo 3.3\n")) << read_file(output());
  EXPECT_EQ(http_get(port, "/"), "") << "still waiting to listen";
  // A limit of 0 ms asks without waiting; no exit code means the program still runs.
  EXPECT_FALSE(child->wait_exit(0ms));

  auto starts = json_lines(log() / L"backend.jsonl");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[2]["start"], 3);
}

TEST_F(NodeStandin, APortInUseEndsTheStartLikeNode) {
  // Holds the port until the end of the test, so the program started below finds it in use.
  testing::TcpListener taken;
  ASSERT_TRUE(taken.listening());
  EXPECT_EQ(start(taken.port())->wait_exit(10s), 1);
  EXPECT_TRUE(wait_for_output("Error: listen EADDRINUSE"));
}

}  // namespace
}  // namespace tarvelo::wintest
