// End to end in a real window: a point-of-sale page on a stand-in backend at
// port 3000 drives the window, opens a link and prints through the bridge,
// and the test reads the results where a user would see them: the window
// manager's state, the stand-ins' records and the temporary folder.
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/expected_matchers.h"
#include "tests/support/http_server.h"
#include "tests/support/installation.h"
#include "tests/support/port3000_lock.h"
#include "tests/support/screen.h"
#include "tests/support/shell_process.h"
#include "tests/support/xserver.h"

namespace tarvelo::e2e {
namespace {

using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;
using nlohmann::json;

// The point-of-sale page: it reports where it runs, then runs step after step
// that the test publishes at /step/<token>/<n>, posting each answer back.
// Port 3000 is shared by every shell on this machine; a page that does not
// carry this test's token (another test's shell that found this server)
// does nothing.
constexpr const char* kPosPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Tarvelo POS</title></head>
<body><p id="estado">punto de venta</p><script>
(async () => {
  const token = new URLSearchParams(location.search).get('t');
  if (!token) return;
  const post = (name, body) =>
    fetch('/report/' + token + '/' + name, {method: 'POST', body: JSON.stringify(body)});
  await post('ready', {ready: location.href, bridge: !!window.nativeBridge});
  for (let i = 0; i < 1000; i++) {
    let step;
    for (;;) {
      const r = await fetch('/step/' + token + '/' + i, {cache: 'no-store'});
      if (r.ok) { step = await r.json(); break; }
      await new Promise((done) => setTimeout(done, 100));
    }
    let report;
    try {
      report = {ok: true, value: await window.nativeBridge.invoke(step.command, step.args)};
    } catch (e) {
      report = {ok: false, error: String(e)};
    }
    await post(String(i), report);
  }
})();
</script></body></html>)html";

class PosWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = Installation::create();
    ASSERT_THAT(created, IsOk());
    installation.emplace(std::move(*created));
    fs::create_directories(log_dir());
    fs::create_directories(installation->tmpdir());

    // Port 3000 is the backend's; another test may hold it for a while.
    ASSERT_TRUE(wait_until(
        [&] {
          backend.emplace(3000);
          if (backend->listening())
            return true;
          backend.reset();
          return false;
        },
        120s, 250ms))
        << "port 3000 stays busy";
    HttpPage page;
    page.body = kPosPage;
    backend->serve("/", page);

    // Without a window manager full screen and minimise change no state.
    auto server = XServer::start({.window_manager = true});
    ASSERT_THAT(server, IsOk());
    x.emplace(std::move(*server));

    // A terminal of the shop whose server is this backend.
    fs::create_directories(installation->app_data_dir());
    std::random_device random;
    token = std::to_string(random()) + std::to_string(random());
    std::ofstream(installation->app_data_dir() / "modo.json")
        << json{{"modo", "terminal"}, {"servidor", "http://127.0.0.1:3000/?t=" + token}}.dump(2);
    auto tools = installation->install_dir() / "app" / "backend" / "tools";
    fs::create_directories(tools);
    fs::copy_file(fs::path(TARVELO_SOURCE_DIR) / "tools/standins/RawPrint.exe",
                  tools / "RawPrint.exe");

    auto started = ShellProcess::start(*installation, x->display(),
                                       {{"TARVELO_STANDIN_LOG", log_dir().string()}});
    ASSERT_THAT(started, IsOk());
    shell.emplace(std::move(*started));
    auto ready = report("ready", 60s);
    ASSERT_TRUE(ready) << "the page never reported; log:\n"
                       << read_file(installation->startup_log());
    auto hello = json::parse(ready->body);
    ASSERT_TRUE(hello["bridge"].get<bool>()) << ready->body;
  }

  fs::path log_dir() const { return installation->root() / "standin-log"; }

  // This test's page's report of that name.
  std::optional<HttpReport> report(const std::string& name, std::chrono::milliseconds limit) {
    const std::string path = "/report/" + token + "/" + name;
    std::optional<HttpReport> found;
    wait_until(
        [&] {
          for (auto& r : backend->reports())
            if (r.path == path)
              found = r;
          return found.has_value();
        },
        limit);
    return found;
  }

  // Publishes the next step for the page.
  std::size_t publish(const std::string& command, const json& args) {
    std::size_t index = steps++;
    HttpPage step;
    step.content_type = "application/json";
    step.body = json{{"command", command}, {"args", args}}.dump();
    backend->serve("/step/" + token + "/" + std::to_string(index), step);
    return index;
  }

  // Runs one command in the page and waits for its answer.
  json run(const std::string& command, const json& args = json::object()) {
    std::size_t index = publish(command, args);
    auto answer = report(std::to_string(index), 30s);
    if (!answer)
      return {{"ok", false}, {"error", "no answer"}};
    return json::parse(answer->body);
  }

  // The shell's window as the window manager sees it. Found once while it is
  // visible (a minimised window is no longer found by its title).
  std::optional<WindowInfo> window() {
    if (window_id.empty()) {
      auto ids = find_windows(x->display(), "Tarvelo");
      if (!ids || ids->empty())
        return std::nullopt;
      window_id = ids->front();
    }
    auto info = query_window(x->display(), window_id);
    if (!info)
      return std::nullopt;
    return *info;
  }

  // Held for the whole test, before anything listens on port 3000.
  tarvelo::testing::Port3000Lock port_lock;
  std::optional<Installation> installation;
  std::optional<LoopbackServer> backend;
  std::optional<XServer> x;
  std::optional<ShellProcess> shell;
  std::size_t steps = 0;
  std::string token;
  std::string window_id;
};

TEST_F(PosWindow, FullScreenOnAndOffAsTheWindowManagerSeesIt) {
  ASSERT_TRUE(wait_until([&] { return window().has_value(); }, 10s));
  EXPECT_FALSE(window()->fullscreen);
  auto on = run("controlar_ventana_pos", {{"accion", "entrar"}});

  EXPECT_EQ(on, json({{"ok", true}, {"value", true}}));
  EXPECT_TRUE(wait_until([&] { return window() && window()->fullscreen; }, 5s));

  auto off = run("controlar_ventana_pos", {{"accion", "salir"}});
  EXPECT_EQ(off, json({{"ok", true}, {"value", false}}));
  EXPECT_TRUE(wait_until([&] { return window() && !window()->fullscreen; }, 5s));

  auto unknown = run("controlar_ventana_pos", {{"accion", "Entrar"}});
  EXPECT_EQ(unknown, json({{"ok", false}, {"error", "Acción de ventana desconocida."}}));

  auto minimised = run("controlar_ventana_pos", {{"accion", "minimizar"}});
  EXPECT_EQ(minimised, json({{"ok", true}, {"value", false}}));
  EXPECT_TRUE(wait_until([&] { return window() && window()->hidden; }, 5s));
}

TEST_F(PosWindow, CloseGoesThroughTheCloseRuleAndEndsTheShell) {
  // With the server service running the close rule keeps it and says so.
  std::ofstream(log_dir() / "sc.state") << "RUNNING";
  // The answer may not outlive the window it closes.
  publish("controlar_ventana_pos", {{"accion", "cerrar"}});
  auto status = shell->wait_exit(20s);
  ASSERT_TRUE(status) << "the shell still runs";
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(
      shell->wait_for_log("Ventana cerrada: el servicio TarveloServidor queda corriendo. "
                          "Las terminales siguen operando.",
                          1s));
  EXPECT_TRUE(shell->wait_for_log("Ventana 'main' DESTRUIDA", 1s));
}

TEST_F(PosWindow, OpensALinkThroughRundll32WithTheTrimmedAddress) {
  auto opened = run("abrir_en_navegador", {{"url", "  https://example.test/ayuda caja?x=1 \n"}});
  EXPECT_EQ(opened, json({{"ok", true}, {"value", true}}));
  ASSERT_TRUE(wait_until([&] { return fs::exists(log_dir() / "rundll32.jsonl"); }, 10s));
  auto record = json::parse(read_file(log_dir() / "rundll32.jsonl"));
  EXPECT_EQ(record["args"],
            json({"url.dll,FileProtocolHandler", "https://example.test/ayuda caja?x=1"}));

  auto refused = run("abrir_en_navegador", {{"url", "file:///etc/passwd"}});
  EXPECT_EQ(refused, json({{"ok", true}, {"value", false}}));
}

TEST_F(PosWindow, AReceiptReachesRawPrintByteForByte) {
  // ESC/POS: reset, text with a code-page byte, feed, full cut, drawer pulse.
  std::string receipt = "\x1b@";
  for (int line = 0; line < 12; ++line)
    receipt += "Caf\x82 con leche x1 ........ $ 1.250,00 (" + std::to_string(line) + ")\n";
  receipt += std::string(
      "\x1b"
      "d\x03\x1dV\x00\x1bp\x00\x19\xfa",
      11);
  std::string hex;
  for (unsigned char b : receipt) {
    hex += "0123456789ABCDEF"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  ASSERT_GT(receipt.size(), 300u);

  auto printed = run("imprimir_bytes_local", {{"impresora", " EPSON TM-T20 "}, {"datosHex", hex}});
  EXPECT_EQ(printed, json({{"ok", true}, {"value", nullptr}}));
  auto calls = read_file(log_dir() / "RawPrint.jsonl");
  ASSERT_FALSE(calls.empty());
  auto call = json::parse(calls.substr(0, calls.find('\n')));
  EXPECT_EQ(call["args"][0], "EPSON TM-T20");
  EXPECT_EQ(call["mode"], "600");
  EXPECT_EQ(read_file(call["copy"].get<std::string>()), receipt);
  for (const auto& entry : fs::directory_iterator(installation->tmpdir()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("tarvelo_local_")) << entry.path();
  EXPECT_TRUE(shell->wait_for_log(
      "Impresión local enviada a \"EPSON TM-T20\" (" + std::to_string(receipt.size()) + " bytes)",
      1s));

  auto bad = run("imprimir_bytes_local", {{"impresora", "EPSON"}, {"datosHex", "0x1b"}});
  EXPECT_EQ(bad, json({{"ok", false},
                       {"error", "Los datos de impresión no son un hexadecimal válido."}}));
}

TEST_F(PosWindow, PrinterQueriesAnswerThroughPowerShell) {
  std::ofstream(log_dir() / "powershell.json") << json{
      {"printers",
       {{{"name", "EPSON"}, {"status", "Normal"}},
        {{"name", "Caja 2"}, {"status", "Offline"}}}}}.dump();
  EXPECT_EQ(run("listar_impresoras_local"), json({{"ok", true}, {"value", {"EPSON", "Caja 2"}}}));
  run("estado_impresora_local", {{"impresora", "EPSON"}});
  // The page sees the answer's keys in their documented order.
  auto raw = report(std::to_string(steps - 1), 1s);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->body, R"({"ok":true,"value":{"instalada":true,"estado":"Normal"}})");
}

}  // namespace
}  // namespace tarvelo::e2e
