// Pages reach the shell only through window.nativeBridge, judged by where they
// come from. The built program runs in the server role under Xvfb and finds a
// loopback server of the test already answering on 127.0.0.1:3000, so it
// enters http://localhost:3000 as it would a shop's backend; the test's pages
// there call commands and post each outcome back to their own origin.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "context/product.h"
#include "os/text.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/installation.h"
#include "tests/support/port3000_lock.h"
#include "tests/support/shell_process.h"
#include "tests/support/xserver.h"

namespace tarvelo::e2e {
namespace {

using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;
// Ordered, so that comparing an answer also compares its key order.
using Json = nlohmann::ordered_json;

constexpr const char* kBackendFound =
    "Ya hay un backend escuchando en 3000: se usa ese y no se levanta otro.";
constexpr const char* kServerRecord =
    "{\n  \"modo\": \"servidor\",\n  \"servidor\": null,\n  \"pos_pantalla_completa\": false\n}";
constexpr const char* kStoredPrinter =
    "{\n  \"printer_name\": \"Caja 1\",\n  \"paper_size\": \"58mm\",\n  \"cut_paper\": false,\n  "
    "\"open_drawer\": true\n}";

// What every test page shares: posting to its own origin, and a command's
// outcome as data ({ok, value} or {ok, error}; {timeout} when no answer came).
constexpr const char* kPrelude = R"JS(
'use strict';
function post(path, value) {
  return fetch(path, {method: 'POST', body: JSON.stringify(value)}).catch(() => {});
}
function sleep(ms) { return new Promise(resolve => setTimeout(resolve, ms)); }
async function outcome(command, args) {
  const call = (async () => {
    try { return {ok: true, value: await window.nativeBridge.invoke(command, args)}; }
    catch (e) { return {ok: false, error: e}; }
  })();
  return Promise.race([call, sleep(8000).then(() => ({timeout: true}))]);
}
)JS";

HttpPage page(const std::string& title, const std::string& script) {
  HttpPage out;
  out.body = "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>" + title +
             "</title></head><body><h1>" + title + "</h1><script>" + kPrelude + script +
             "</script></body></html>";
  return out;
}

std::string refusal(const std::string& command) {
  return "Command " + command + " not allowed by ACL";
}

// The JSON that a page posted to `path` on `server`, once it has.
template <class Server>
std::optional<Json> report(const Server& server,
                           const std::string& path,
                           std::chrono::milliseconds limit = 60s) {
  std::optional<Json> found;
  wait_until(
      [&] {
        for (const HttpReport& r : server.reports())
          if (r.path == path)
            found = Json::parse(r.body, nullptr, false);
        return found.has_value();
      },
      limit, 100ms);
  return found;
}

// The built program in the server role, with no server service, in a
// temporary installation on an X server of its own.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fs::exists(kFixedProgramDataDir))
      GTEST_SKIP() << kFixedProgramDataDir << " exists: the shell would write there";
    ASSERT_TRUE(pos_.listening()) << "127.0.0.1:3000 is taken";
    auto x = XServer::start({.window_manager = true});
    ASSERT_THAT(x, IsOk());
    x_.emplace(std::move(*x));
    auto inst = Installation::create();
    ASSERT_THAT(inst, IsOk());
    inst_.emplace(std::move(*inst));
    testing::write_file(modo_json(), kServerRecord);
    testing::write_file(inst_->programdata() / "Tarvelo" / "postgres.json",
                        R"({"user":"tarvelo","password":"clave","database":"pos","port":5432})");
  }

  fs::path standin() const { return inst_->standin_log(); }
  fs::path modo_json() const { return inst_->app_data_dir() / "modo.json"; }
  fs::path printer_json() const { return inst_->app_data_dir() / "impresora.json"; }

  // Starts the shell and waits until it has taken the test's server as its backend.
  void start_shell() {
    auto shell =
        ShellProcess::start(*inst_, x_->display(), {{"TARVELO_STANDIN_LOG", standin().string()}});
    ASSERT_THAT(shell, IsOk());
    shell_.emplace(std::move(*shell));
    ASSERT_TRUE(shell_->wait_for_log(kBackendFound, 30s)) << diagnostics();
  }

  std::string diagnostics() const {
    std::string out = "log:\n" + read_file(inst_->startup_log());
    if (shell_)
      out += "stderr:\n" + shell_->stderr_text();
    return out;
  }
  long log_count(const std::string& line) const {
    auto lines = log_messages(*inst_);
    return std::count(lines.begin(), lines.end(), line);
  }

  testing::Port3000Lock port_;  // taken before the port is
  LoopbackServer pos_{3000};
  std::optional<XServer> x_;
  std::optional<Installation> inst_;
  std::optional<ShellProcess> shell_;
};

struct Expected {
  const char* command;
  std::optional<Json> value;  // nothing: refused by the check
};

// The point-of-sale page on localhost:3000 calls what the tables grant remote
// pages and is refused the rest; the printer settings go round through the file.
TEST_F(Bridge, RemotePageGetsTheSharedCommandsOnly) {
  pos_.serve("/", page("Punto de venta", R"JS(
const printer = {printer_name: ' Caja Térmica ', paper_size: '80mm', cut_paper: true,
                 extra: 7};
const calls = [
  ['guardar_modo', {modo: 'servidor'}],
  ['cambiar_modo'],
  ['probar_servidor', {url: 'http://127.0.0.1:3000'}],
  ['guardar_Modo', {modo: 'servidor'}],
  ['guardar_modo ', {modo: 'servidor'}],
  ['window:close'],
  ['window:set_fullscreen', {fullscreen: true}],
  ['app:version'],
  ['estado_servidor'],
  ['leer_config_impresora_local'],
  ['guardar_config_impresora_local', {cfg: printer}],
  ['leer_config_impresora_local'],
];
(async () => {
  const out = [];
  for (const [command, args] of calls) out.push({command, ...(await outcome(command, args))});
  out.push({command: 'leer_modo_actual', ...(await outcome('leer_modo_actual'))});
  await post('/report/comandos', {href: location.href, out});
})();
)JS"));
  start_shell();
  auto seen = report(pos_, "/report/comandos");
  ASSERT_TRUE(seen) << diagnostics();
  EXPECT_EQ((*seen)["href"], "http://localhost:3000/");

  const Json saved = {{"printer_name", " Caja Térmica "},
                      {"paper_size", "80mm"},
                      {"cut_paper", true},
                      {"open_drawer", nullptr}};
  const std::vector<Expected> expected = {
      {"guardar_modo", std::nullopt},
      {"cambiar_modo", std::nullopt},
      {"probar_servidor", std::nullopt},
      {"guardar_Modo", std::nullopt},
      {"guardar_modo ", std::nullopt},
      {"window:close", std::nullopt},
      {"window:set_fullscreen", std::nullopt},
      {"app:version", Json("0.9.37")},
      {"estado_servidor", Json{{"servicio", "sin-servicio"}, {"sobrevive_al_cierre", false}}},
      {"leer_config_impresora_local", Json(nullptr)},
      {"guardar_config_impresora_local", Json(nullptr)},
      {"leer_config_impresora_local", saved},
  };
  const Json& out = (*seen)["out"];
  ASSERT_EQ(out.size(), expected.size() + 1) << out.dump();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(std::string(e.command) + " #" + std::to_string(i));
    ASSERT_EQ(out[i]["command"], e.command);
    if (e.value) {
      EXPECT_EQ(out[i]["ok"], true) << out[i].dump();
      EXPECT_EQ(out[i]["value"].dump(), e.value->dump());
    } else {
      EXPECT_EQ(out[i]["ok"], false) << out[i].dump();
      EXPECT_EQ(out[i]["error"], refusal(e.command));
    }
  }
  const Json& mode = out[expected.size()];
  EXPECT_EQ(mode["ok"], true) << mode.dump();
  EXPECT_EQ(mode["value"]["modo"], "servidor");
  EXPECT_EQ(mode["value"]["ruta"], modo_json().string());

  EXPECT_EQ(read_file(printer_json()),
            "{\n  \"printer_name\": \" Caja Térmica \",\n  \"paper_size\": \"80mm\",\n  "
            "\"cut_paper\": true,\n  \"open_drawer\": null\n}");
  // The refused role commands never ran: the record and the services are as they were.
  EXPECT_EQ(read_file(modo_json()), kServerRecord);
  for (const std::string& run : testing::lines_of(standin() / "sc.exe.log"))
    EXPECT_TRUE(run.starts_with("query ")) << run;
  EXPECT_EQ(log_count("Impresora local de esta terminal guardada:  Caja Térmica "), 1)
      << diagnostics();
  EXPECT_EQ(log_count("IPC guardar_modo recibido: modo=servidor"), 0) << diagnostics();
}

// Frames get no working bridge, whatever their origin, and a remote page
// cannot take the window into the own pages' origin.
TEST_F(Bridge, FramesAndTheOwnOriginAreOutOfReach) {
  testing::write_file(printer_json(), kStoredPrinter);
  pos_.serve("/marco", page("Marco", R"JS(
(async () => {
  const seen = {href: location.href, bridge: typeof window.nativeBridge,
                handler: !!(window.webkit && window.webkit.messageHandlers &&
                            window.webkit.messageHandlers.nativeBridge)};
  if (window.nativeBridge) {
    seen.save = await outcome('guardar_config_impresora_local',
                              {cfg: {printer_name: 'Marco ' + location.host}});
    seen.read = await outcome('leer_config_impresora_local');
  }
  await post('/report/marco-' + location.hostname, seen);
  parent.postMessage('marco-listo', '*');
})();
)JS"));
  pos_.serve("/", page("Punto de venta", R"JS(
(async () => {
  // One frame of the same origin, one of another origin that the tables admit.
  const sources = ['/marco', 'http://127.0.0.1:3000/marco'];
  let waiting = sources.length;
  const framesDone = new Promise(resolve => window.addEventListener('message', e => {
    if (e.data === 'marco-listo' && --waiting === 0) resolve();
  }));
  for (const src of sources) {
    const f = document.createElement('iframe');
    f.src = src;
    document.body.appendChild(f);
  }
  await Promise.race([framesDone, sleep(15000)]);
  await post('/report/tras-marcos', await outcome('leer_config_impresora_local'));
  location.href = 'app://localhost/modo.html';
  await sleep(2000);
  await post('/report/origen-propio', {href: location.href, title: document.title});
})();
)JS"));
  start_shell();

  const Json stored = Json::parse(kStoredPrinter);
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE("frame on " + host);
    auto seen = report(pos_, "/report/marco-" + host);
    ASSERT_TRUE(seen) << diagnostics();
    EXPECT_EQ((*seen)["handler"], false) << seen->dump();
    if ((*seen)["bridge"] == "undefined")
      continue;
    EXPECT_EQ((*seen)["save"],
              (Json{{"ok", false}, {"error", refusal("guardar_config_impresora_local")}}));
    EXPECT_EQ((*seen)["read"],
              (Json{{"ok", false}, {"error", refusal("leer_config_impresora_local")}}));
  }
  // The top document still has its bridge; the frames changed nothing.
  auto after_frames = report(pos_, "/report/tras-marcos");
  ASSERT_TRUE(after_frames) << diagnostics();
  EXPECT_EQ(*after_frames, (Json{{"ok", true}, {"value", stored}}));
  EXPECT_EQ(read_file(printer_json()), kStoredPrinter);

  auto own = report(pos_, "/report/origen-propio");
  ASSERT_TRUE(own) << "the remote page was taken away\n" << diagnostics();
  EXPECT_EQ((*own)["href"], "http://localhost:3000/");
}

// An admitted server on another loopback address whose pages are answered
// only after `hold`, so the document that asked for one stays shown while the
// load is under way. Keeps what pages POST, answered at once.
class HeldPages {
 public:
  HeldPages(const char* ip, std::uint16_t port, std::chrono::milliseconds hold)
      : listener_(ip, port), hold_(hold) {
    if (listener_.listening())
      accepting_ = std::thread([this] { accept_loop(); });
  }
  ~HeldPages() {
    stopping_ = true;
    listener_.shut_down();
    if (accepting_.joinable())
      accepting_.join();
    for (std::thread& t : clients_)
      t.join();
  }
  bool listening() const { return accepting_.joinable(); }
  void serve(HttpPage page) { page_ = std::move(page); }
  std::vector<HttpReport> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      auto client = listener_.accept();
      if (!client)
        return;
      clients_.emplace_back([this, client = std::move(*client)]() mutable { answer(client); });
    }
  }
  void answer(testing::TcpConnection& client) {
    const std::string request = read_http_request(client);
    const std::size_t head_end = request.find("\r\n\r\n");
    if (head_end == std::string::npos)
      return;
    const std::size_t first = request.find(' ');
    const std::string target = request.substr(first + 1, request.find(' ', first + 1) - first - 1);
    std::string reply;
    if (request.starts_with("POST ")) {
      {
        std::lock_guard lock(mutex_);
        reports_.push_back({target, request.substr(head_end + 4)});
      }
      reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    } else {
      std::this_thread::sleep_for(hold_);
      reply = "HTTP/1.1 200 OK\r\nContent-Type: " + page_.content_type +
              "\r\nContent-Length: " + std::to_string(page_.body.size()) +
              "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page_.body;
    }
    client.send(reply);
  }

  testing::TcpListener listener_;
  std::chrono::milliseconds hold_;
  std::atomic<bool> stopping_{false};
  HttpPage page_;
  mutable std::mutex mutex_;
  std::vector<HttpReport> reports_;
  std::thread accepting_;
  std::vector<std::thread> clients_;
};

// A call is judged by the document that made it: a refused page that has
// begun to load an admitted one is still refused until that one is shown.
TEST_F(Bridge, ADocumentOnItsWayOutIsJudgedByItsOwnAddress) {
  testing::write_file(printer_json(), kStoredPrinter);
  LoopbackServer elsewhere;  // 127.0.0.1 on another port: no pattern admits it
  ASSERT_TRUE(elsewhere.listening());
  HeldPages next("127.0.0.2", 3000, 500ms);  // pattern 4 admits it
  ASSERT_TRUE(next.listening()) << "127.0.0.2:3000 is taken";
  next.serve(page("Después", R"JS(
(async () => {
  await post('/report/despues', {href: location.href, read: await outcome('leer_config_impresora_local')});
})();
)JS"));
  std::string main = R"JS(
(async () => { location.href = 'ELSEWHERE/ajena'; })();
)JS";
  main.replace(main.find("ELSEWHERE"), 9, elsewhere.base_url());
  pos_.serve("/", page("Punto de venta", main));
  elsewhere.serve("/ajena", page("Ajena", R"JS(
(async () => {
  await post('/report/ajena', await outcome('leer_config_impresora_local'));
  location.href = 'http://127.0.0.2:3000/despues';
  // The admitted page's load is under way; this document is still the one shown.
  await sleep(200);
  navigator.sendBeacon('/report/ajena-saliendo', JSON.stringify(
      await outcome('guardar_config_impresora_local', {cfg: {printer_name: 'Ajena'}})));
  // And calls on until it is gone, so some are still on their way when the
  // admitted page takes its place.
  for (let i = 0; i < 2000; i++) {
    window.nativeBridge.invoke('guardar_config_impresora_local', {cfg: {printer_name: 'Ajena'}})
      .catch(() => {});
    if (i % 4 === 0) await sleep(1);
  }
})();
)JS"));
  start_shell();

  auto away = report(elsewhere, "/report/ajena");
  ASSERT_TRUE(away) << diagnostics();
  EXPECT_EQ(*away, (Json{{"ok", false}, {"error", refusal("leer_config_impresora_local")}}));
  auto leaving = report(elsewhere, "/report/ajena-saliendo", 10s);
  ASSERT_TRUE(leaving) << diagnostics();
  EXPECT_EQ(*leaving, (Json{{"ok", false}, {"error", refusal("guardar_config_impresora_local")}}));
  EXPECT_EQ(read_file(printer_json()), kStoredPrinter);

  // The admitted page, once shown, has its bridge.
  auto shown = report(next, "/report/despues", 20s);
  ASSERT_TRUE(shown) << diagnostics();
  EXPECT_EQ((*shown)["href"], "http://127.0.0.2:3000/despues");
  EXPECT_EQ((*shown)["read"], (Json{{"ok", true}, {"value", Json::parse(kStoredPrinter)}}));
  EXPECT_EQ(log_count("Impresora local de esta terminal guardada: Ajena"), 0) << diagnostics();
}

// What a page sends is bounded: an over-limit call is answered with an error
// before any command runs, and a value quoted in an error text is cut.
TEST_F(Bridge, OverLimitArgumentsAreRefusedAndChangeNothing) {
  testing::write_file(printer_json(), kStoredPrinter);
  pos_.serve("/", page("Límites", R"JS(
const deep = n => { let a = 'E'; for (let i = 0; i < n; i++) a = [a]; return a; };
(async () => {
  const out = {
    flag: await outcome('guardar_preferencia_pos_pantalla_completa',
                        {habilitada: 'x'.repeat(1 << 20)}),
    print: await outcome('imprimir_bytes_local', {impresora: 'Caja 1', datosHex: '1b'.repeat(5 << 20)}),
    cfg: await outcome('guardar_config_impresora_local', {cfg: {printer_name: deep(500)}}),
  };
  await post('/report/limites', out);
})();
)JS"));
  start_shell();
  auto seen = report(pos_, "/report/limites");
  ASSERT_TRUE(seen) << diagnostics();
  const std::string cut = std::string(256, 'x') + "…";
  EXPECT_EQ((*seen)["flag"],
            (Json{{"ok", false},
                  {"error",
                   "invalid args `habilitada` for command "
                   "`guardar_preferencia_pos_pantalla_completa`: invalid type: string \"" +
                       cut + "\", expected a boolean"}}));
  EXPECT_EQ(
      (*seen)["print"],
      (Json{{"ok", false},
            {"error", "invalid args for command `imprimir_bytes_local`: larger than 8 MiB"}}));
  EXPECT_EQ(
      (*seen)["cfg"],
      (Json{{"ok", false},
            {"error",
             "invalid args for command `guardar_config_impresora_local`: nested deeper than 128 "
             "levels"}}));
  EXPECT_EQ(read_file(printer_json()), kStoredPrinter);
  EXPECT_EQ(read_file(modo_json()), kServerRecord);
  EXPECT_FALSE(fs::exists(standin() / "RawPrint.jsonl"));
}

// A link served as an attachment writes nothing; the start-up log says which.
TEST_F(Bridge, ADownloadIsRefusedAndLogged) {
  pos_.serve("/", page("Punto de venta", "location.href = '/factura.exe';"));
  HttpPage file;
  file.content_type = "application/octet-stream";
  file.body = "MZ";
  file.headers = {{"Content-Disposition", "attachment; filename=factura.exe"}};
  pos_.serve("/factura.exe", file);
  start_shell();
  EXPECT_TRUE(shell_->wait_for_log("download refused: http://localhost:3000/factura.exe", 20s))
      << diagnostics();
  for (const auto& entry : fs::recursive_directory_iterator(inst_->root()))
    EXPECT_EQ(entry.path().filename().string().find("factura"), std::string::npos) << entry.path();
}

// The shell's own pages are judged as own: the role-choice page of a new
// computer may call a command kept from remote pages, and still nothing that
// no table grants. The test build takes a page script from a folder; the
// shipped program has no way to run a test's script in its own pages.
TEST(BridgeOwnPage, TheRoleChoicePageIsJudgedAsOwn) {
  testing::Port3000Lock port;  // probar_servidor connects to a port 3000
  auto x = XServer::start({.window_manager = true});
  ASSERT_THAT(x, IsOk());
  auto inst = Installation::create(built_fault_program());
  ASSERT_THAT(inst, IsOk());
  LoopbackServer reports;
  ASSERT_TRUE(reports.listening());
  const fs::path control = inst->root() / "control";
  fs::create_directories(control);
  auto shell = ShellProcess::start(*inst, x->display(),
                                   {{"TARVELO_TEST_CONTROL_DIR", control.string()},
                                    {"TARVELO_STANDIN_LOG", inst->standin_log().string()}});
  ASSERT_THAT(shell, IsOk());
  ASSERT_TRUE(shell->wait_for_log("Primer arranque: navegando a modo.html", 30s))
      << read_file(inst->startup_log());

  // Offered again until the role-choice page is the one that runs it.
  const std::string script = R"JS((async () => {
  const out = {href: location.href};
  if (location.href === 'app://localhost/modo.html') {
    out.calls = [];
    for (const [command, args] of [['probar_servidor', {url: '127.0.0.3'}],
                                   ['leer_modo_actual'],
                                   ['restaurar_ultimo_respaldo'],
                                   ['window:close']]) {
      try { out.calls.push({command, ok: true, value: await window.nativeBridge.invoke(command, args)}); }
      catch (e) { out.calls.push({command, ok: false, error: e}); }
    }
  }
  fetch('REPORTS/propia', {method: 'POST', mode: 'no-cors', body: JSON.stringify(out)});
})())JS";
  std::string offered = script;
  offered.replace(offered.find("REPORTS"), 7, reports.base_url());
  std::optional<Json> seen;
  int offers = 0;
  wait_until(
      [&] {
        for (const HttpReport& r : reports.reports()) {
          Json j = Json::parse(r.body, nullptr, false);
          if (j.contains("calls"))
            seen = j;
        }
        if (seen)
          return true;
        const std::string name = std::to_string(1000 + offers++);
        testing::write_file(control / (name + ".tmp"), offered);
        fs::rename(control / (name + ".tmp"), control / (name + ".js"));
        return false;
      },
      30s, 500ms);
  ASSERT_TRUE(seen) << read_file(inst->startup_log()) << shell->stderr_text();

  const Json& calls = (*seen)["calls"];
  ASSERT_EQ(calls.size(), 4u) << calls.dump();
  EXPECT_EQ(calls[0]["ok"], true) << calls[0].dump();
  EXPECT_TRUE(calls[0]["value"].is_boolean()) << calls[0].dump();
  EXPECT_EQ(calls[1]["ok"], true) << calls[1].dump();
  EXPECT_EQ(calls[1]["value"]["modo"], "sin_configurar");
  for (int i : {2, 3}) {
    const std::string command = calls[i]["command"];
    EXPECT_EQ(calls[i], (Json{{"command", command}, {"ok", false}, {"error", refusal(command)}}));
  }
}

}  // namespace
}  // namespace tarvelo::e2e
