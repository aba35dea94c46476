// From the first start to the point-of-sale page, in the real window under
// Xvfb and driven as a user would: the test build takes page scripts that
// click the buttons and type into the input, and each look at the page posts
// what it sees to a loopback server. Also the watchdog's exits, the second
// start and the data-recovery page.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "context/product.h"
#include "os/process.h"
#include "tests/support/child_process.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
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
using Json = nlohmann::json;

// Compared as a whole log message when starts are counted, so it has to change together with the
// version that the program logs.
constexpr const char* kStartLine = "Inicio; diagnostico=false; version=0.9.37";
const std::string kRemoteAddress = "http://127.0.0.2:3000";

// A shop's server on another loopback address. After `open_for` connections
// it stops listening (a probe there then fails, as with a server that is off)
// until `come_back`; it answers its page to every GET of "/", or, while it
// hangs up, takes each connection and closes it without a word.
class ShopServer {
 public:
  // The accept thread is started only when the address could be bound. The listener sits in an
  // optional because accept_loop drops it and makes a new one to play a server that goes off and
  // comes back.
  ShopServer(const char* ip, std::uint16_t port, int open_for)
      : ip_(ip), port_(port), open_for_(open_for) {
    listener_.emplace(ip_, port_);
    if (listener_->listening())
      thread_ = std::thread([this] { accept_loop(); });
  }
  // The order matters. Shutting the listener down wakes a blocked accept, and the notify wakes a
  // loop that waits for come_back. Only after the accept thread is joined can clients_ be walked
  // without the lock, because that thread is the one that adds to it.
  ~ShopServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (listener_)
        listener_->shut_down();
      changed_.notify_all();
    }
    if (thread_.joinable())
      thread_.join();
    for (auto& t : clients_)
      t.join();
  }
  // Tells whether the constructor got its address, not whether the port is open now: the thread
  // stays joinable while the server plays being off. Tests assert it first, so that a taken
  // address is reported as such and not as a failed page.
  bool listening() const { return thread_.joinable(); }
  int connections() const { return accepted_; }
  int pages_served() const { return served_; }
  // Has its effect when the loop waits after the connection numbered open_for_. back_ stays true,
  // so a call that comes before that wait is not lost: the loop then listens again at once.
  void come_back() {
    std::lock_guard lock(mutex_);
    back_ = true;
    changed_.notify_all();
  }
  // Read at the start of each answer, so a change applies to connections answered from then on and
  // leaves an answer under way alone.
  void hang_up(bool on) { hanging_up_ = on; }

 private:
  void accept_loop() {
    for (;;) {
      // Accepts without the lock, since this call blocks until a client comes and the destructor
      // needs the mutex to shut the listener down.
      auto client = listener_->accept();
      std::unique_lock lock(mutex_);
      // An empty client means that the accept failed, as after the shutdown. The listener is
      // dropped under the mutex because the destructor looks at it there.
      if (stopping_ || !client) {
        listener_.reset();
        return;
      }
      // Each connection gets its own thread, so a client that connects and sends nothing does not
      // hold up the next accept. The thread owns the connection, which therefore lives as long as
      // its answer.
      clients_.emplace_back([this, client = std::move(*client)]() mutable { answer(client); });
      // Equality makes the pause happen once. With open_for 2, the second connection closes the
      // listener, and the third, after the return, counts 3 and passes by. The connection that
      // triggers the pause is still answered. Tests that want no pause pass 1000, far more than
      // they use.
      if (++accepted_ == open_for_) {
        listener_.reset();
        // The wait releases the mutex, so come_back and the destructor can get in. It is bounded:
        // after 120 seconds the loop listens again even without come_back.
        changed_.wait_for(lock, std::chrono::seconds(120), [this] { return stopping_ || back_; });
        if (stopping_)
          return;
        listener_.emplace(ip_, port_);
        if (!listener_->listening())
          return;
      }
    }
  }
  void answer(testing::TcpConnection& client) {
    if (hanging_up_)
      return;
    // A probe that only connects and closes leaves no complete header block. It then counts in
    // accepted_ but not in served_, which lets a test tell a probe from a page load.
    const std::string request = read_http_request(client);
    if (request.find("\r\n\r\n") == std::string::npos)
      return;
    // The space after the slash keeps other paths out: "GET /favicon.ico" does not match and gets
    // an empty 404.
    const bool page = request.starts_with("GET / ");
    const std::string body =
        page ? "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\">"
               "<title>Servidor del local</title></head><body><h1>Caja central</h1></body></html>"
             : "";
    // Content-Length counts the bytes of the body, and "Connection: close" makes the client open a
    // new connection for its next request, so accepted_ and hang_up see that one too.
    const std::string head = std::string(page ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                             "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    client.send(head + body);
    if (page)
      ++served_;
  }

  const std::string ip_;
  const std::uint16_t port_;
  const int open_for_;
  std::optional<testing::TcpListener> listener_;
  // The counters and the hang-up switch are atomic because the test thread uses them without the
  // mutex while the server's threads run. The two plain flags below are touched only under mutex_.
  std::atomic<int> accepted_{0};
  std::atomic<int> served_{0};
  std::atomic<bool> hanging_up_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool back_ = false;
  std::thread thread_;
  std::vector<std::thread> clients_;
};

// The test build in a temporary installation, with the stand-ins, its window
// on an X server of its own, and a folder through which it takes page scripts.
class FirstStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fs::exists(kFixedProgramDataDir))
      GTEST_SKIP() << kFixedProgramDataDir << " exists: the test would write there";
    // A window manager is asked for because the tests minimise the window and close it by its
    // title, and both requests are carried out by a window manager.
    auto x = XServer::start({.window_manager = true});
    ASSERT_THAT(x, IsOk());
    x_.emplace(std::move(*x));
    auto inst = Installation::create(built_fault_program());
    ASSERT_THAT(inst, IsOk());
    inst_.emplace(std::move(*inst));
    ASSERT_THAT(inst_->add_backend_standins(), IsOk());
    // The folder must exist before the first act, which writes its script straight into it.
    fs::create_directories(control());
    ASSERT_TRUE(reports_.listening());
  }
  void TearDown() override {
    shell_.reset();
    for (const fs::path& file : {standin() / "backend.jsonl", standin() / "cmd.started.jsonl"}) {
      for (const Json& started : json_lines(file))
        if (started.contains("pid"))
          testing::kill_process(started["pid"].get<int>());
    }
  }

  fs::path standin() const { return inst_->standin_log(); }
  fs::path control() const { return inst_->root() / "control"; }
  fs::path modo_json() const { return inst_->app_data_dir() / "modo.json"; }
  void write_modo_json(const std::string& text) { testing::write_file(modo_json(), text); }

  std::expected<ShellProcess, std::string> launch(const Env& extra = {}) {
    Env env = {{"TARVELO_STANDIN_LOG", standin().string()},
               {"TARVELO_TEST_CONTROL_DIR", control().string()}};
    env.insert(env.end(), extra.begin(), extra.end());
    return ShellProcess::start(*inst_, x_->display(), env);
  }
  // The instance under test. The fixture holds it, so TearDown ends it, and a failed start leaves
  // shell_ empty, which diagnostics allows for.
  void start_shell(const Env& extra = {}) {
    auto shell = launch(extra);
    ASSERT_THAT(shell, IsOk());
    shell_.emplace(std::move(*shell));
  }

  static std::vector<Json> json_lines(const fs::path& file) { return testing::json_lines(file); }
  std::vector<std::string> sc_runs() const { return testing::lines_of(standin() / "sc.exe.log"); }

  // Hands a script to the window, written whole before the shell can see it.
  void act(const std::string& script) {
    // Counting from 1000000 keeps the names equally long, so their alphabetical order is the order
    // of the calls: 1000009 comes before 1000010, where 9 and 10 would sort the other way round.
    const std::string name = std::to_string(1000000 + next_script_++);
    testing::write_file(control() / (name + ".tmp"), script);
    // A rename within one folder is atomic, so a reader that picks up ".js" files finds a complete
    // script or none.
    fs::rename(control() / (name + ".tmp"), control() / (name + ".js"));
  }
  // Evaluates `expression` in the page and answers its JSON value, or nothing
  // when the page did not answer within a few seconds.
  std::optional<Json> look(const std::string& expression) {
    // A fresh tag for each look keeps a late answer to an earlier one, which may come from a page
    // already left, from being taken for this one.
    const std::string tag = "/look-" + std::to_string(next_look_++);
    // An expression that throws, say because an element is not on the page yet, answers an object
    // with "error" instead of nothing. The tests' s.value(key, default) calls then fall back to
    // their defaults and the wait goes on. An undefined value becomes null because JSON.stringify
    // would give no text for it. "no-cors" lets the page post to another origin; the reply is not
    // needed.
    act("(() => { let v; try { v = (" + expression +
        "); } catch (e) { v = {error: String(e)}; } "
        "fetch('" +
        reports_.base_url() + tag +
        "', {method: 'POST', mode: 'no-cors', "
        "body: JSON.stringify(v === undefined ? null : v)}).catch(() => {}); })()");
    std::optional<Json> found;
    // The reports are searched anew at each step because the answer arrives on the server's side,
    // at any time after the script was handed over. Parsing without exceptions keeps a broken body
    // from ending the test with a throw.
    wait_until(
        [&] {
          for (const auto& r : reports_.reports())
            if (r.path == tag)
              found = Json::parse(r.body, nullptr, false);
          return found.has_value();
        },
        3s, 50ms);
    return found;
  }
  // The latest look at `expression` once `test` holds for it within `limit`.
  std::optional<Json> wait_for(const std::string& expression,
                               const std::function<bool(const Json&)>& test,
                               std::chrono::milliseconds limit) {
    std::optional<Json> seen;
    // Each try is a new look, which may itself take up to three seconds when the page is silent,
    // as during a navigation. The value handed back is the one that `test` was given, so the
    // expectations after a wait judge the same moment that ended it.
    const bool held = wait_until(
        [&] {
          seen = look(expression);
          return seen && test(*seen);
        },
        limit, 250ms);
    // Kept also when the wait fails, so that diagnostics can show what the page looked like last.
    last_seen_ = seen ? seen->dump() : "(no answer)";
    return held ? seen : std::nullopt;
  }
  // Matches a part of the address, so "modo.html" is also found with a query behind it. The string
  // check is needed because a failed look answers an object, on which get<std::string> would
  // throw.
  std::optional<Json> wait_for_page(const std::string& href_part, std::chrono::milliseconds limit) {
    return wait_for(
        "location.href",
        [&](const Json& h) {
          return h.is_string() && h.get<std::string>().find(href_part) != std::string::npos;
        },
        limit);
  }
  std::vector<std::string> log() const { return log_messages(*inst_); }
  // Compares whole messages: a message that merely contains `line` does not count.
  bool logged(const std::string& line) const {
    auto lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string diagnostics() const {
    std::string out = "last look: " + last_seen_ + "\nlog:\n" + read_file(inst_->startup_log());
    if (shell_)
      out += "stderr:\n" + shell_->stderr_text();
    return out;
  }
  // True only when the tool could be run, ended within ten seconds and returned zero. DISPLAY
  // points it at the test's own X server and not at the desktop of whoever runs the tests.
  bool run_x_tool(const std::string& program, const std::vector<std::string>& args) {
    os::LaunchOptions o;
    o.program = program;
    o.args = args;
    o.env_additions = {{"DISPLAY", x_->display()}};
    auto r = os::run_captured(o, 10s);
    return r && r->status.code == 0;
  }

  // Members are destroyed from the last to the first, so the shell ends before the report server,
  // the installation and the display that it uses.
  std::optional<XServer> x_;
  std::optional<Installation> inst_;
  LoopbackServer reports_;
  std::optional<ShellProcess> shell_;
  int next_script_ = 0;
  int next_look_ = 0;
  std::string last_seen_;
};

// Both elements belong to the role page. On a page without them the expression throws, and the
// "error" answer keeps a wait for the form going.
const char* kRoleChoiceShown =
    "({href: location.href, servidor: getComputedStyle(document.getElementById('btnServidor'))"
    ".display, formulario: getComputedStyle(document.getElementById('formTerminal')).display})";

TEST_F(FirstStart, ServerRoleReachesThePointOfSalePage) {
  testing::Port3000Lock port;
  // The database settings have to be there before the click, since the backend is started by the
  // choice of the role. The test after this one leaves them out and gets the refusal.
  testing::write_file(inst_->programdata() / "Tarvelo" / "postgres.json",
                      R"({"user":"tarvelo","password":"clave","database":"pos","port":5432})");
  start_shell();
  ASSERT_TRUE(wait_for_page("app://localhost/modo.html", 30s)) << diagnostics();
  EXPECT_TRUE(logged("Primer arranque: navegando a modo.html"));

  act("document.getElementById('btnServidor').click()");
  auto pos = wait_for(
      "({href: location.href, title: document.title})",
      [](const Json& s) { return s.value("href", "") == "http://localhost:3000/"; }, 40s);
  ASSERT_TRUE(pos) << diagnostics();
  EXPECT_EQ((*pos)["title"], "Tarvelo Punto de venta");

  EXPECT_EQ(testing::read_file(modo_json()),
            "{\n  \"modo\": \"servidor\",\n  \"servidor\": null,\n  \"pos_pantalla_completa\": "
            "false\n}");
  // Checks the order as well as the presence: the choice is received, then stored, then the
  // backend is started. The three messages must be neighbours in the log, and the length check
  // keeps at[1] and at[2] inside the vector.
  std::vector<std::string> lines = log();
  auto at = std::find(lines.begin(), lines.end(), "IPC guardar_modo recibido: modo=servidor");
  ASSERT_NE(at, lines.end()) << diagnostics();
  ASSERT_GE(lines.end() - at, 3);
  EXPECT_EQ(at[1], "modo.json guardado en " + modo_json().string());
  EXPECT_EQ(at[2], "Iniciando backend por selección de modo servidor");
  // A server keeps its services: only the service query and start ran.
  for (const std::string& run : sc_runs())
    EXPECT_TRUE(run.starts_with("query ") || run.starts_with("start ")) << run;
}

// Without the installer's database settings the backend cannot start: the
// role is kept, and the page shows why and offers the button again.
TEST_F(FirstStart, AServerThatCannotStartItsBackendSaysWhy) {
  testing::Port3000Lock port;
  start_shell();
  ASSERT_TRUE(wait_for_page("app://localhost/modo.html", 30s)) << diagnostics();
  act("document.getElementById('btnServidor').click()");
  // Both conditions are needed. The button was enabled before the click too, so that alone would
  // match a page that has not reacted yet. The default of true for "boton" makes a failed look
  // count as not ready.
  auto shown = wait_for(
      "({panel: document.getElementById('estadoGeneral').textContent, "
      "visible: getComputedStyle(document.getElementById('estadoGeneral')).display, "
      "boton: document.getElementById('btnServidor').disabled, "
      "detalle: document.querySelector('#btnServidor span').textContent})",
      [](const Json& s) { return s.value("boton", true) == false && s.value("panel", "") != ""; },
      20s);
  ASSERT_TRUE(shown) << diagnostics();
  EXPECT_EQ((*shown)["visible"], "block");
  EXPECT_EQ((*shown)["panel"],
            "No se pudo comunicar con la aplicación: PostgreSQL no está configurado. Reinstalá "
            "Tarvelo como administrador.");
  // The button's own description is back, so nothing from the attempt is left standing on it.
  EXPECT_EQ((*shown)["detalle"],
            "La computadora principal: acá viven los datos, los productos y las ventas.");
  EXPECT_TRUE(
      logged("Error de arranque recuperable: PostgreSQL no está configurado. Reinstalá "
             "Tarvelo como administrador."))
      << diagnostics();
  // The role is stored although the backend failed, so the next start does not ask again.
  EXPECT_EQ(read_file(modo_json()),
            "{\n  \"modo\": \"servidor\",\n  \"servidor\": null,\n  \"pos_pantalla_completa\": "
            "false\n}");
}

TEST_F(FirstStart, TerminalRoleReachesTheServerThroughTheConnectingPage) {
  testing::Port3000Lock port;
  // Up for the test button's probe and the connect's; then off for a while.
  ShopServer shop("127.0.0.2", 3000, 2);
  ASSERT_TRUE(shop.listening()) << "127.0.0.2:3000 is taken";
  start_shell();
  ASSERT_TRUE(wait_for_page("app://localhost/modo.html", 30s)) << diagnostics();

  act("document.getElementById('btnTerminal').click()");
  ASSERT_TRUE(wait_for(
      kRoleChoiceShown, [](const Json& s) { return s.value("formulario", "") == "block"; }, 10s))
      << diagnostics();
  // Typed as a user would write it; the page completes the scheme and port.
  act("(() => { const d = document.getElementById('direccion'); d.focus(); d.value = '127.0.0.2'; "
      "d.dispatchEvent(new Event('input', {bubbles: true})); "
      "document.getElementById('btnProbar').click(); })()");
  auto tested = wait_for(
      "({resultado: document.getElementById('resultado').textContent, "
      "clase: document.getElementById('resultado').className, "
      "conectar: document.getElementById('btnConectar').disabled})",
      [](const Json& s) { return s.value("clase", "") == "ok"; }, 15s);
  ASSERT_TRUE(tested) << diagnostics();
  EXPECT_EQ((*tested)["resultado"], "✓ Servidor encontrado en " + kRemoteAddress);
  EXPECT_EQ((*tested)["conectar"], false);
  EXPECT_TRUE(sc_runs().empty()) << "a test touches no service";

  act("document.getElementById('btnConectar').click()");
  auto connecting = wait_for(
      "({href: location.href, status: document.getElementById('status').textContent})",
      [](const Json& s) {
        return s.value("href", "").find("conectando.html") != std::string::npos;
      },
      20s);
  ASSERT_TRUE(connecting) << diagnostics();
  // The address travels as a query value, so ":" becomes %3A and "/" becomes %2F.
  EXPECT_EQ((*connecting)["href"],
            "app://localhost/conectando.html?s=http%3A%2F%2F127.0.0.2%3A3000");
  EXPECT_EQ((*connecting)["status"], "Conectando con el servidor del local…");
  // Two connections and no page served: both were bare probes, and the connecting page has found
  // nobody since.
  EXPECT_EQ(shop.connections(), 2);
  EXPECT_EQ(shop.pages_served(), 0);

  // The server comes back: the page finds it on its own and enters.
  shop.come_back();
  auto entered = wait_for(
      "({href: location.href, title: document.title})",
      [](const Json& s) { return s.value("title", "") == "Servidor del local"; }, 20s);
  ASSERT_TRUE(entered) << diagnostics();
  EXPECT_EQ((*entered)["href"], kRemoteAddress + "/");

  // The list is compared whole, so the order counts too: each service is stopped and then
  // disabled, Tarvelo's server before the database. Nothing of this had run after the test button
  // alone, as checked above.
  EXPECT_EQ(sc_runs(), (std::vector<std::string>{
                           "stop TarveloServidor",
                           "config TarveloServidor start= disabled",
                           "stop TarveloPostgreSQL",
                           "config TarveloPostgreSQL start= disabled",
                       }));
  EXPECT_EQ(testing::read_file(modo_json()),
            "{\n  \"modo\": \"terminal\",\n  \"servidor\": \"http://127.0.0.2:3000\",\n  "
            "\"pos_pantalla_completa\": false\n}");
  EXPECT_TRUE(logged(
      "Modo terminal: PostgreSQL y TarveloServidor detenidos y deshabilitados (una terminal no "
      "los usa)."));
}

// The test judges what the connect would store, and an edit after it takes
// the connect away until the new text passes a test too.
TEST_F(FirstStart, TheTestJudgesTheAddressThatTheConnectStores) {
  testing::Port3000Lock port;
  ShopServer shop("127.0.0.5", 3000, 1000);
  ASSERT_TRUE(shop.listening()) << "127.0.0.5:3000 is taken";
  start_shell();
  ASSERT_TRUE(wait_for_page("app://localhost/modo.html", 30s)) << diagnostics();
  act("document.getElementById('btnTerminal').click()");
  // Setting `value` from a script fires no event, so the input event that typing would cause is
  // sent by hand; the page needs it to notice the edit. The text goes between single quotes as it
  // is and must contain neither a quote nor a backslash.
  const auto type = [&](const std::string& text) {
    act("(() => { const d = document.getElementById('direccion'); d.value = '" + text +
        "'; d.dispatchEvent(new Event('input', {bubbles: true})); })()");
  };
  const char* result =
      "({resultado: document.getElementById('resultado').textContent, "
      "clase: document.getElementById('resultado').className, "
      "conectar: document.getElementById('btnConectar').disabled, "
      "probando: document.getElementById('btnProbar').disabled})";

  type("HTTP://127.0.0.5");
  act("document.getElementById('btnProbar').click()");
  // Waits for a result and for the test button to be enabled again, so that a text shown while the
  // probe still runs is not taken for its outcome.
  auto tested = wait_for(
      result,
      [](const Json& s) { return s.value("clase", "") != "" && !s.value("probando", true); }, 15s);
  ASSERT_TRUE(tested) << diagnostics();
  // An address that already has a scheme is left as typed: its capitals stay and no port is added.
  // The probe still reached port 3000, since the shop listens nowhere else and counts one
  // connection.
  EXPECT_EQ((*tested)["resultado"], "✓ Servidor encontrado en HTTP://127.0.0.5");
  EXPECT_EQ((*tested)["conectar"], false);
  EXPECT_EQ(shop.connections(), 1);

  type("127.0.0.6");
  // A single look is enough: its script is handed over after the edit's, and disabling the connect
  // needs no answer from the network.
  auto edited = look(result);
  ASSERT_TRUE(edited) << diagnostics();
  EXPECT_EQ((*edited)["conectar"], true);
  // Enter now tests the new text; nothing answers there, so nothing is stored.
  act("document.getElementById('direccion').dispatchEvent("
      "new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))");
  // The first test ended with "ok", so "mal" can only come from the second one.
  auto retested = wait_for(
      result, [](const Json& s) { return s.value("clase", "") == "mal"; }, 15s);
  ASSERT_TRUE(retested) << diagnostics();
  EXPECT_EQ((*retested)["resultado"],
            "No se encontró un Tarvelo en http://127.0.0.6:3000. Revisá la dirección y que el "
            "servidor esté prendido.");
  EXPECT_EQ((*retested)["conectar"], true);
  EXPECT_TRUE(sc_runs().empty());
  // No role file yet: testing an address, with or without success, stores nothing.
  EXPECT_FALSE(fs::exists(modo_json()));
}

// An installer that writes the address without a scheme: the record keeps it
// so, and the connecting page enters it completed.
TEST_F(FirstStart, AnInstallerAddressWithoutSchemeStillReachesTheServer) {
  testing::Port3000Lock port;
  ShopServer shop("127.0.0.5", 3000, 1000);
  ASSERT_TRUE(shop.listening()) << "127.0.0.5:3000 is taken";
  const std::string choice = R"({"modo": "terminal", "servidor": "127.0.0.5:3000"})";
  testing::write_file(inst_->programdata() / "Tarvelo" / "modo-instalacion.json", choice);
  start_shell();
  auto entered = wait_for(
      "({href: location.href, title: document.title})",
      [](const Json& s) { return s.value("title", "") == "Servidor del local"; }, 30s);
  ASSERT_TRUE(entered) << diagnostics();
  EXPECT_EQ((*entered)["href"], "http://127.0.0.5:3000/");
  EXPECT_NE(read_file(modo_json()).find("\"servidor\": \"127.0.0.5:3000\""), std::string::npos)
      << read_file(modo_json());
}

// One that cannot be completed into a web address leads to the change form.
TEST_F(FirstStart, AnInstallerAddressThatIsNoWebAddressOffersTheRetargetingForm) {
  // A colon with no port behind it. The text reaches the form unchanged, as %3A in the query and
  // as ":" in the input, so the user can correct it instead of typing it anew.
  const std::string choice = R"({"modo": "terminal", "servidor": "127.0.0.5:"})";
  testing::write_file(inst_->programdata() / "Tarvelo" / "modo-instalacion.json", choice);
  start_shell();
  auto form = wait_for(
      "({href: location.href, pregunta: document.getElementById('preguntaModo').textContent, "
      "direccion: document.getElementById('direccion').value})",
      [](const Json& s) {
        return s.value("pregunta", "") == "Cambiar el servidor de esta terminal";
      },
      30s);
  ASSERT_TRUE(form) << diagnostics();
  EXPECT_EQ((*form)["href"],
            "app://localhost/modo.html?reconfigurar=terminal&servidor=127.0.0.5%3A");
  EXPECT_EQ((*form)["direccion"], "127.0.0.5:");
}

TEST_F(FirstStart, ATerminalWhoseServerIsDownOffersTheRetargetingForm) {
  // Nothing listens there: every probe is refused at once (the lock keeps a
  // server of another test on every address of port 3000 away).
  testing::Port3000Lock port;
  write_modo_json(R"({"modo": "terminal", "servidor": "http://127.0.0.3:3000"})");
  start_shell();
  const char* help =
      "({href: location.href, status: document.getElementById('status').textContent, "
      "ayuda: getComputedStyle(document.getElementById('ayuda')).display})";
  auto first = wait_for(
      help,
      [](const Json& s) {
        return s.value("href", "").find("conectando.html") != std::string::npos;
      },
      30s);
  ASSERT_TRUE(first) << diagnostics();
  // Taken when the first look came back, which is somewhat later than the page's own start. The
  // bound below is therefore 9 seconds, not the 12 that its message names; a full 12 could fail
  // although the page waited correctly.
  const auto first_seen = std::chrono::steady_clock::now();
  // On this path, from a stored role, the address stands in the query unescaped, whereas the role
  // page's connect escapes it. The change form further down gets it escaped again.
  EXPECT_EQ((*first)["href"], "app://localhost/conectando.html?s=http://127.0.0.3:3000");
  EXPECT_TRUE(logged("Modo terminal existente: navegando a conectando.html"));

  auto helped = wait_for(
      help, [](const Json& s) { return s.value("ayuda", "") == "block"; }, 40s);
  ASSERT_TRUE(helped) << diagnostics();
  EXPECT_GE(std::chrono::steady_clock::now() - first_seen, 9s) << "help shown before 12 s";
  EXPECT_EQ((*helped)["status"], "No se encuentra el servidor en http://127.0.0.3:3000");

  act("document.getElementById('cambiarConfiguracion').click()");
  // The address alone does not show that the form is ready, because the document first carries the
  // first-start question. The wait ends when that text has been replaced.
  auto form = wait_for(
      "({href: location.href, pregunta: document.getElementById('preguntaModo').textContent, "
      "servidor: getComputedStyle(document.getElementById('btnServidor')).display, "
      "formulario: getComputedStyle(document.getElementById('formTerminal')).display, "
      "direccion: document.getElementById('direccion').value})",
      // The page's script sets the form up after the document is parsed.
      [](const Json& s) {
        return s.value("href", "").find("modo.html") != std::string::npos &&
               s.value("pregunta", "") != "Primer arranque — ¿qué va a ser esta computadora?";
      },
      15s);
  ASSERT_TRUE(form) << diagnostics();
  EXPECT_EQ(
      (*form)["href"],
      "app://localhost/modo.html?reconfigurar=terminal&servidor=http%3A%2F%2F127.0.0.3%3A3000");
  EXPECT_EQ((*form)["pregunta"], "Cambiar el servidor de esta terminal");
  EXPECT_EQ((*form)["servidor"], "none");
  EXPECT_EQ((*form)["formulario"], "block");
  EXPECT_EQ((*form)["direccion"], "http://127.0.0.3:3000");
}

// Used on the connecting page and on the splash page alike, so both must keep the elements
// "status" and "reintentar" and the class "spinner". If one is missing, the expression throws and
// the waits below run out.
const char* kFailureShown =
    "({href: location.href, status: document.getElementById('status').textContent, "
    "clases: document.getElementById('status').className, "
    "spinner: getComputedStyle(document.querySelector('.spinner')).display, "
    "reintentar: getComputedStyle(document.getElementById('reintentar')).display})";

// A server that takes the connection and hangs up: the terminal's window comes
// back to its connecting page with the reason, the change button and a retry.
TEST_F(FirstStart, ATerminalWhoseServerPageFailsComesBackToItsConnectingPage) {
  testing::Port3000Lock port;
  ShopServer shop("127.0.0.5", 3000, 1000);
  ASSERT_TRUE(shop.listening()) << "127.0.0.5:3000 is taken";
  // Set before the start, so the probe succeeds, as a connection is all it needs, and the failure
  // comes only when the window loads the page.
  shop.hang_up(true);
  write_modo_json(R"({"modo": "terminal", "servidor": "http://127.0.0.5:3000"})");
  start_shell();
  auto back = wait_for(
      kFailureShown,
      [](const Json& s) { return s.value("href", "").find("fallo=") != std::string::npos; }, 40s);
  ASSERT_TRUE(back) << diagnostics();
  EXPECT_TRUE((*back)["href"].get<std::string>().starts_with("app://localhost/conectando.html?"));
  EXPECT_EQ((*back)["status"],
            "La página http://127.0.0.5:3000/ no abrió: el servidor cortó la conexión o no "
            "respondió como un servidor web.");
  EXPECT_EQ((*back)["spinner"], "none");
  // Only says that the button is shown; which display value the style sheet gives it is left open.
  EXPECT_NE((*back)["reintentar"], "none");
  // Here the help is already open on the failure page, while a server that is merely unreachable
  // gets it only after the page has tried for a while.
  auto help = look(
      "({ayuda: getComputedStyle(document.getElementById('ayuda')).display, "
      "cambiar: document.getElementById('cambiarConfiguracion').textContent})");
  ASSERT_TRUE(help);
  EXPECT_EQ((*help)["ayuda"], "block");
  EXPECT_EQ((*help)["cambiar"], "Cambiar configuración");
  const std::vector<std::string> lines = log();
  // Only the start and the end of the message are compared. The part in parentheses is the
  // platform's reason, whose wording the test does not fix.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("No se pudo cargar http://127.0.0.5:3000/ (") &&
           l.ends_with("): la ventana vuelve a conectando.html");
  })) << diagnostics();

  // The server answers again: the retry enters as before.
  shop.hang_up(false);
  act("document.getElementById('reintentar').click()");
  auto entered = wait_for(
      "({href: location.href, title: document.title})",
      [](const Json& s) { return s.value("title", "") == "Servidor del local"; }, 20s);
  ASSERT_TRUE(entered) << diagnostics();
  EXPECT_EQ((*entered)["href"], "http://127.0.0.5:3000/");

  // Also from the server's own page, which may not enter the own pages itself.
  shop.hang_up(true);
  // The window now stands on the shop's page, so this failure starts from a foreign origin. The
  // shell has to bring the window back, since that page could not do it.
  act("location.reload()");
  EXPECT_TRUE(wait_for_page("app://localhost/conectando.html?fallo=", 20s)) << diagnostics();
}

// On the shop's main computer the window comes back to the splash page, which
// shows the error as the start-up error display does, and a retry.
TEST_F(FirstStart, AServerWhosePointOfSalePageFailsComesBackToTheSplash) {
  testing::Port3000Lock port;
  // Plays the backend on the port that the shop's main computer uses itself. It is up before the
  // shell starts, so the port already answers, and the shell goes on to load the page that then
  // fails.
  ShopServer backend("127.0.0.1", 3000, 1000);
  ASSERT_TRUE(backend.listening()) << "127.0.0.1:3000 is taken";
  backend.hang_up(true);
  testing::write_file(inst_->programdata() / "Tarvelo" / "postgres.json",
                      R"({"user":"tarvelo","password":"clave","database":"pos","port":5432})");
  write_modo_json(R"({"modo": "servidor"})");
  start_shell();
  auto back = wait_for(
      kFailureShown,
      [](const Json& s) { return s.value("href", "").find("error=") != std::string::npos; }, 40s);
  ASSERT_TRUE(back) << diagnostics();
  EXPECT_TRUE((*back)["href"].get<std::string>().starts_with("app://localhost/index.html?"));
  EXPECT_EQ((*back)["status"],
            "No se pudo iniciar Tarvelo. La página http://localhost:3000/ no abrió: el servidor "
            "cortó la conexión o no respondió como un servidor web.");
  EXPECT_EQ((*back)["clases"], "status error mal");
  EXPECT_EQ((*back)["spinner"], "none");
  EXPECT_NE((*back)["reintentar"], "none");

  backend.hang_up(false);
  act("document.getElementById('reintentar').click()");
  auto entered = wait_for(
      "({href: location.href, title: document.title})",
      [](const Json& s) { return s.value("title", "") == "Servidor del local"; }, 20s);
  ASSERT_TRUE(entered) << diagnostics();
  EXPECT_EQ((*entered)["href"], "http://localhost:3000/");
}

TEST_F(FirstStart, ASecondStartBringsTheMinimisedWindowBack) {
  start_shell();
  ASSERT_TRUE(wait_for_page("modo.html", 30s)) << diagnostics();
  // Kept outside the wait because its id is needed afterwards: the same window must be found
  // hidden and then shown again, not a new one.
  std::optional<WindowInfo> window;
  ASSERT_TRUE(wait_until(
      [&] {
        auto ids = find_windows(x_->display(), "^Tarvelo$");
        if (!ids || ids->empty())
          return false;
        auto info = query_window(x_->display(), ids->front());
        if (info)
          window = *info;
        return info.has_value();
      },
      15s));
  ASSERT_TRUE(run_x_tool("xdotool", {"windowminimize", window->id}));
  // The minimise request returns before the window manager has acted. Without this wait the check
  // after the second start could pass on a window that was never hidden.
  ASSERT_TRUE(wait_until(
      [&] {
        auto info = query_window(x_->display(), window->id);
        return info && info->hidden;
      },
      10s))
      << "the window manager did not minimise the window";

  auto second = launch();
  ASSERT_THAT(second, IsOk());
  auto status = second->wait_exit(20s);
  ASSERT_TRUE(status) << "the second start is still running";
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(wait_until(
      [&] {
        auto info = query_window(x_->display(), window->id);
        return info && !info->hidden;
      },
      10s))
      << "the running window stayed minimised";
  EXPECT_TRUE(logged("Se rechazó una segunda instancia y se enfocó la ventana existente"));
  // A wait of zero only asks whether the process has ended. An empty answer means that it still
  // runs.
  EXPECT_FALSE(shell_->wait_exit(0ms)) << "the running instance must go on";
}

TEST_F(FirstStart, ClosingTheWindowEndsTheProcessWithZero) {
  start_shell();
  ASSERT_TRUE(wait_for_page("modo.html", 30s)) << diagnostics();
  const auto asked = std::chrono::steady_clock::now();
  // wmctrl asks for the window to be closed, as a click on its close button does; it does not kill
  // the process. So the exit code comes from the shell's own way out.
  ASSERT_TRUE(run_x_tool("wmctrl", {"-c", "Tarvelo"}));
  auto status = shell_->wait_exit(15s);
  ASSERT_TRUE(status) << diagnostics();
  EXPECT_EQ(status->code, 0);
  // The watchdog looks every two seconds; the platform may end the loop
  // with its last window even sooner, before the watchdog has looked.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
}

TEST_F(FirstStart, AWindowThatNeverAppearsEndsTheProcessWithOne) {
  const auto started = std::chrono::steady_clock::now();
  start_shell({{"TARVELO_TEST_FAULT", "no_window"}});
  auto status = shell_->wait_exit(40s);
  ASSERT_TRUE(status) << diagnostics();
  EXPECT_EQ(status->code, 1);
  // The lower bound shows that the shell gives its window time to appear and does not end at the
  // first look. Exit code 1 sets this end apart from an ordinary close, which gives 0.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 14s);
  EXPECT_TRUE(logged(
      "La ventana principal NUNCA se creó (WebView2 no arrancó): se cierra el proceso en vez de "
      "quedar zombi bloqueando los próximos arranques."))
      << diagnostics();
}

// A running instance without a window schedules a fresh start through cmd
// and gives way; the stand-in cmd starts the program again two seconds later.
TEST_F(FirstStart, ASecondStartWithoutALiveWindowRelaunchesTheProgram) {
  start_shell({{"TARVELO_TEST_FAULT", "no_window"}});
  // The second start must meet an instance that has finished its setup, or it would not be the
  // running one that handles the request.
  ASSERT_TRUE(shell_->wait_for_log("Setup completo", 15s)) << diagnostics();
  auto second = launch({{"TARVELO_TEST_FAULT", "no_window"}});
  ASSERT_THAT(second, IsOk());
  auto second_status = second->wait_exit(20s);
  ASSERT_TRUE(second_status);
  EXPECT_EQ(second_status->code, 0);
  auto status = shell_->wait_exit(10s);
  ASSERT_TRUE(status) << diagnostics();
  EXPECT_EQ(status->code, 0);

  // The message about the schedule has to come directly before the one about closing. The check on
  // relaunch + 1 keeps relaunch[1] inside the vector.
  std::vector<std::string> lines = log();
  auto relaunch = std::find(lines.begin(), lines.end(), "Relanzamiento programado en 2 s");
  ASSERT_NE(relaunch, lines.end()) << diagnostics();
  ASSERT_NE(relaunch + 1, lines.end());
  EXPECT_EQ(relaunch[1],
            "Se pidió abrir la app y esta instancia no tiene una ventana VIVA (WebView caído): se "
            "cierra para liberar el candado y vuelve a abrirse sola.");

  // cmd was not waited for: its record may come a moment later.
  std::vector<Json> cmd;
  wait_until(
      [&] {
        cmd = json_lines(standin() / "cmd.jsonl");
        return !cmd.empty();
      },
      10s);
  // Exactly one run of cmd: a second relaunch would leave two programs competing for the same
  // lock.
  ASSERT_EQ(cmd.size(), 1u);
  // `start` takes its first quoted argument as a window title. The empty pair of quotes fills that
  // place, so the quoted program path is taken as the program. The timeout gives the old instance
  // two seconds to end and release its lock.
  EXPECT_EQ(cmd[0]["line"],
            "/C timeout /T 2 /NOBREAK >nul & start \"\" \"" + inst_->program().string() + "\"");
  ASSERT_TRUE(
      wait_until([&] { return !json_lines(standin() / "cmd.started.jsonl").empty(); }, 10s));
  // The fresh start writes its own start line: three starts in all.
  EXPECT_TRUE(wait_until(
      [&] {
        // The first instance, the second start and the relaunched program write to the same log,
        // which makes 1 + 1 + 1 = 3. The comparison is exact, so a program that kept relaunching
        // would not settle at this count.
        auto all = log();
        return std::count(all.begin(), all.end(), std::string(kStartLine)) == 3;
      },
      15s))
      << diagnostics();
}

TEST_F(FirstStart, TheDataRecoveryPageShowsThePlatformsRefusal) {
  start_shell();
  ASSERT_TRUE(wait_for_page("modo.html", 30s)) << diagnostics();
  act("location.replace('recuperar.html')");
  ASSERT_TRUE(wait_for_page("app://localhost/recuperar.html", 15s)) << diagnostics();

  const char* error_line = "document.getElementById('error').textContent";
  // Both buttons write to the same line, and the command's name in the text tells the two refusals
  // apart, so the second wait cannot end on the first one's message.
  act("document.getElementById('recuperarRespaldo').click()");
  EXPECT_TRUE(wait_for(
      error_line,
      [](const Json& t) { return t == "Command restaurar_ultimo_respaldo not allowed by ACL"; },
      10s))
      << diagnostics();
  // The user accepts the confirmation.
  act("window.confirm = () => true; document.getElementById('empezarVacio').click()");
  EXPECT_TRUE(wait_for(
      error_line,
      [](const Json& t) { return t == "Command empezar_con_base_vacia not allowed by ACL"; }, 10s))
      << diagnostics();
  // Both buttons are enabled again after the refusals, so the user can retry. The comparison with
  // a list of two also fixes how many buttons the page has.
  auto buttons = look("[...document.querySelectorAll('button')].map(b => b.disabled)");
  ASSERT_TRUE(buttons);
  EXPECT_EQ(*buttons, Json::array({false, false}));
}

// A service whose start is accepted but never reaches running holds the setup
// hook for about ten seconds; the window still shows the splash page, and the
// readiness probe's texts reach it while it waits for the service's backend.
TEST_F(FirstStart, AServiceThatNeverRunsStillShowsTheSplashPage) {
  testing::Port3000Lock port;
  testing::write_file(inst_->programdata() / "Tarvelo" / "postgres.json",
                      R"({"user":"tarvelo","password":"clave","database":"pos","port":5432})");
  testing::write_file(standin() / "sc.state", "STOPPED");
  testing::write_file(standin() / "sc.start", "accept");
  write_modo_json(R"({"modo": "servidor"})");
  start_shell();
  // The lock keeps other tests' servers away and this test starts none, so the readiness probe
  // goes on long enough to reach its text for a long wait. The limit leaves room for the ten
  // seconds that the setup hook takes first.
  auto waiting = wait_for(
      "({href: location.href, status: document.getElementById('status').textContent})",
      [](const Json& s) { return s.value("status", "") == "Esto está tardando más de lo normal…"; },
      45s);
  ASSERT_TRUE(waiting) << diagnostics();
  EXPECT_EQ((*waiting)["href"], "app://localhost/index.html");
  EXPECT_TRUE(logged("Servicio arrancado: se usa ese backend.")) << diagnostics();
}

// The page's confirmation is the shell's own dialog, titled "Tarvelo" beside
// the main window: Escape cancels it, Enter accepts it.
TEST_F(FirstStart, TheDataRecoveryConfirmationIsTheShellsOwnDialog) {
  start_shell();
  ASSERT_TRUE(wait_for_page("modo.html", 30s)) << diagnostics();
  act("location.replace('recuperar.html')");
  ASSERT_TRUE(wait_for_page("app://localhost/recuperar.html", 15s)) << diagnostics();
  // The dialog has the same title as the main window, so the tests count windows: one without the
  // dialog, two with it. A failed search counts as none and does not end the wait.
  auto titled = [&] {
    return find_windows(x_->display(), "^Tarvelo$").value_or(std::vector<std::string>{});
  };
  ASSERT_EQ(titled().size(), 1u);
  const char* error_line = "document.getElementById('error').textContent";

  for (const char* key : {"Escape", "Return"}) {
    SCOPED_TRACE(key);
    act("document.getElementById('empezarVacio').click()");
    ASSERT_TRUE(wait_until([&] { return titled().size() == 2; }, 10s))
        << "no second window titled Tarvelo\n"
        << diagnostics();
    // A window is listed as soon as it exists, perhaps before it has the keyboard focus. xdotool
    // types into whatever has the focus, so a key sent too early could go to the main window.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(run_x_tool("xdotool", {"key", key}));
    ASSERT_TRUE(wait_until([&] { return titled().size() == 1; }, 10s)) << "the dialog stayed";
  }
  // Only the accepted confirmation called the operation.
  EXPECT_TRUE(wait_for(
      error_line,
      [](const Json& t) { return t == "Command empezar_con_base_vacia not allowed by ACL"; }, 10s))
      << diagnostics();
}

// The web processes whose parent is `parent`.
std::vector<pid_t> web_processes_of(pid_t parent) {
  // Walks /proc, where the folders with purely numeric names are the processes, and reads the
  // parent from each "stat" file.
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string stat = read_file(entry.path() / "stat");
    // The name stands in parentheses and may itself contain spaces or a ")", so the fields are
    // counted from the last one. The kernel cuts names to 15 characters, hence "WebKitWebProces"
    // without its last letter and without a closing parenthesis in the search.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos)
      continue;
    // Skips the parenthesis and the space. For "4242 (WebKitWebProces) S 4200 ..." the rest is "S
    // 4200 ...", which gives the state S and the parent 4200.
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent)
      found.push_back(std::stoi(name));
  }
  return found;
}

// A page process that keeps dying: each end is logged and the page comes back,
// until the shell gives up, says why and ends, so the next start is a fresh one.
TEST_F(FirstStart, APageProcessThatKeepsDyingEndsTheShellForAFreshStart) {
  start_shell();
  for (int crash = 1; crash <= 5; ++crash) {
    SCOPED_TRACE(crash);
    // The page must be back before the next kill, so that each round ends a new process. The pause
    // before a reload doubles, 1, 2, 4 and 8 seconds, and the limit of 30 covers the longest.
    ASSERT_TRUE(wait_for_page("modo.html", 30s)) << diagnostics();
    const std::vector<pid_t> victims = web_processes_of(shell_->pid());
    ASSERT_FALSE(victims.empty()) << "no web process of the shell";
    for (pid_t pid : victims)
      testing::kill_process(pid);
  }
  auto status = shell_->wait_exit(20s);
  ASSERT_TRUE(status) << diagnostics();
  EXPECT_EQ(status->code, 0);
  const std::string head =
      "El proceso web de la ventana main terminó (falló): se recarga la página en ";
  const std::vector<std::string> expected = {
      head + "1 s (recarga 1).", head + "2 s (recarga 2).", head + "4 s (recarga 3).",
      head + "8 s (recarga 4).",
      "El proceso web de la ventana main terminó 5 veces seguidas (falló): se cierra la ventana "
      "para que el próximo arranque empiece de cero."};
  // Collected before the second start and compared whole, so a missing, repeated or misordered
  // message fails. Five kills give four reloads and one farewell.
  std::vector<std::string> crashes;
  for (const std::string& line : log())
    if (line.starts_with("El proceso web"))
      crashes.push_back(line);
  EXPECT_EQ(crashes, expected) << diagnostics();

  shell_.reset();
  start_shell();
  EXPECT_TRUE(wait_for_page("modo.html", 30s)) << diagnostics();
  // The new start was not turned away as a second instance, so the ended shell had given up its
  // lock. The log spans both runs, so this covers the first one too.
  EXPECT_FALSE(logged("Se rechazó una segunda instancia y se enfocó la ventana existente"));
}

TEST(TestBuild, TheShippedProgramTakesNoPageScripts) {
  const std::string shipped = read_file(built_program());
  // An empty text would pass the search below without having proved anything.
  ASSERT_FALSE(shipped.empty());
  EXPECT_EQ(shipped.find("TARVELO_TEST_CONTROL_DIR"), std::string::npos);
  // The counter-check: the same search does find the name in the test build, so its absence from
  // the shipped program says something.
  EXPECT_NE(read_file(built_fault_program()).find("TARVELO_TEST_CONTROL_DIR"), std::string::npos);
}

}  // namespace
}  // namespace tarvelo::e2e
