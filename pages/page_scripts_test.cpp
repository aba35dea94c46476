// The page scripts' own rules (address completion, the test and connect
// flows, the connecting page's waiting), run by node against the scripts as
// the store serves them, in a small stand-in document whose elements keep
// only what the scripts touch and whose bridge answers as each case says.

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pages/page_store.h"
#include "tests/support/files.h"
#include "tests/support/node_run.h"
#include "tests/support/temp_dir.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs SCRIPT with the page's elements, then CASE (an async function body
// that answers what the test checks). In the document: el(id) (text,
// className, disabled as the page's markup has it, value, style, focused), click(id) (nothing on a
// disabled button), type(id, text) (the value and an input event), key(id, name), settle(),
// answers[command] = (args) => value (a throw rejects), calls, location.replaced, body (what
// replaced the body's children), spinner (the first of its class), clock.now and run_timers().
constexpr std::string_view kDriver = R"JS(
'use strict';
const fs = require('fs');
const vm = require('vm');
const [scriptFile, caseFile, markupFile, search, ids, bridgeGiven] = process.argv.slice(2);
const markup = fs.readFileSync(markupFile, 'utf8');
const els = {};
const el = (id) => els[id];
for (const id of JSON.parse(ids)) {
  const tag = markup.match(new RegExp('<[^>]*\\bid="' + id + '"[^>]*>'));
  if (!tag) throw new Error('no element ' + id + ' in the page');
  els[id] = {
    id, textContent: '', className: '', disabled: /\sdisabled[\s>]/.test(tag[0]), value: '',
    style: {}, focused: false,
    listeners: {}, span: { textContent: '' },
    addEventListener(type, f) { (this.listeners[type] ||= []).push(f); },
    focus() { this.focused = true; },
    querySelector(selector) { return selector === 'span' ? this.span : null; },
  };
}
const calls = [];
const answers = {};
const bridge = {
  invoke(command, args) {
    calls.push(args === undefined ? [command] : [command, args]);
    return new Promise((resolve, reject) => {
      try { resolve(answers[command] ? answers[command](args) : null); } catch (e) { reject(e); }
    });
  },
};
const location = { search, replaced: null, replace(u) { this.replaced = u; } };
const clock = { now: 1000000, timers: [] };
const documentListeners = {};
const page = { body: null };
const spinner = { style: {} };
const context = {
  window: { location, nativeBridge: bridgeGiven === '1' ? bridge : undefined },
  document: {
    getElementById: (id) => els[id] || null,
    querySelector: (selector) => (selector === '.spinner' ? spinner : null),
    addEventListener(type, f) { documentListeners[type] = f; },
    createElement: (tag) => ({ tag, className: '', textContent: '', style: {} }),
    body: { replaceChildren: (...children) => { page.body = children; } },
  },
  URL, URLSearchParams, Error, String, JSON, Promise,
  Date: { now: () => clock.now },
  setTimeout: (f, ms) => { clock.timers.push({ f, at: clock.now + ms }); },
  console: { info() {}, warn() {}, error() {} },
  el, calls, answers, location, clock, page, spinner,
  click(id) { if (!els[id].disabled) for (const f of els[id].listeners.click || []) f({}); },
  type(id, text) { els[id].value = text; for (const f of els[id].listeners.input || []) f({}); },
  key(id, name) { for (const f of els[id].listeners.keydown || []) f({ key: name }); },
  settle: () => new Promise((r) => setImmediate(() => setImmediate(r))),
  async run_timers() {
    const due = clock.timers.filter((t) => t.at <= clock.now);
    clock.timers = clock.timers.filter((t) => t.at > clock.now);
    for (const t of due) t.f();
    await new Promise((r) => setImmediate(() => setImmediate(r)));
  },
  loaded() { if (documentListeners.DOMContentLoaded) documentListeners.DOMContentLoaded(); },
  report: (value) => process.stdout.write(JSON.stringify(value)),
};
vm.createContext(context);
const body = fs.readFileSync(caseFile, 'utf8');
vm.runInContext(fs.readFileSync(scriptFile, 'utf8') +
  '\n;(async () => {\n' + body + '\n})().then(report, (e) => report({ thrown: String(e) }));',
  context, { filename: scriptFile });
)JS";

// Each test calls run, which puts the driver, the page's scripts, its markup and a scenario in a
// temporary folder, starts node on them and returns the scenario's answer as JSON. Every run is a
// new process with its own elements, recorded calls and clock, so nothing carries over from one
// scenario to the next.
class PageScript : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_file(dir_ / "driver.js", kDriver); }

  // The inline script of a stored page, or a stored script file.
  static std::string stored_script(std::string_view key) {
    auto text = embedded_page_store().get(key);
    EXPECT_TRUE(text.has_value()) << key;
    if (!key.ends_with(".html"))
      return text.value_or("");
    std::string page = text.value_or("");
    // Matches a script tag without attributes, so tags that load another file through src are
    // passed over.
    std::size_t open = page.find("<script>");
    std::size_t close = page.find("</script>", open);
    EXPECT_NE(open, std::string::npos);
    EXPECT_NE(close, std::string::npos);
    // 8 is the length of the opening tag. With that tag at 100 and the closing one at 150, the
    // script is the 42 characters from 108 on.
    return page.substr(open + 8, close - open - 8);
  }

  // `key` is the stored page or script, `search` becomes location.search, and `scenario` is the
  // body of an async function that runs after the scripts. With `bridge` false, the window has no
  // nativeBridge.
  Json run(std::string_view key,
           const std::string& search,
           const std::string& scenario,
           bool bridge = true) {
    // Both pages load the address rules before their own script.
    testing::write_file(dir_ / "page.js",
                        stored_script("/direccion.js") + "\n" + stored_script(key));
    // The role choice script is stored as a file of its own, so its markup has to come from
    // modo.html. The connecting page holds its script itself, and one key serves for both.
    const std::string_view page = key == "/modo.js" ? "/modo.html" : key;
    testing::write_file(dir_ / "page.html", embedded_page_store().get(page).value_or(""));
    testing::write_file(dir_ / "case.js", scenario);
    // The driver makes elements for these ids alone and throws when the markup lacks one. For an
    // id that is not listed, getElementById returns null, so an element that a script newly uses
    // has to be added here.
    const Json ids =
        key == "/modo.js"
            ? Json{"preguntaModo", "estadoGeneral", "btnServidor", "btnTerminal", "formTerminal",
                   "direccion",    "btnProbar",     "btnConectar", "resultado",   "pieModo"}
            : Json{"status", "ayuda", "reintentar", "cambiarConfiguracion"};
    // The order after driver.js must match the list that the driver unpacks from process.argv:
    // script, case, markup, search, ids, bridge.
    const std::string out = testing::run_node(
        {(dir_ / "driver.js").string(), (dir_ / "page.js").string(), (dir_ / "case.js").string(),
         (dir_ / "page.html").string(), search, ids.dump(), bridge ? "1" : "0"});
    // Parsing without exceptions gives a discarded value for output that is not JSON, so the
    // failure can show what node printed.
    auto result = Json::parse(out, nullptr, false);
    EXPECT_FALSE(result.is_discarded()) << out;
    // The driver reports an exception from the scenario as an object with `thrown`, so a scenario
    // must not use that name in its own answer.
    EXPECT_FALSE(result.is_object() && result.contains("thrown")) << out;
    return result;
  }

  testing::TempDir temp_{"page-script"};
  // Refers into temp_, which therefore has to be declared first.
  const fs::path& dir_ = temp_.path;
};

TEST_F(PageScript, AddressCompletionOnTheRoleChoicePage) {
  struct Case {
    const char* typed;
    Json completed;  // null: nothing to test or connect
  };
  // A bare host gets http and port 3000, a port that was typed is kept, and a path after a bare
  // host is dropped. Text that already has a web scheme comes back unchanged, capitals included.
  const Case cases[] = {
      {"192.168.1.50", "http://192.168.1.50:3000"},
      {"  192.168.1.50:8080\t", "http://192.168.1.50:8080"},
      {"caja1/ventas", "http://caja1:3000"},
      {"caja1:3000/x:1", "http://caja1:3000"},
      {"HTTPS://Pos.Example/h/ABC", "HTTPS://Pos.Example/h/ABC"},
      {"http://caja1", "http://caja1"},
      {"caja1:", "http://caja1::3000"},
      {"   ", nullptr},
      {"", nullptr},
  };
  Json typed = Json::array();
  for (const Case& c : cases)
    typed.push_back(c.typed);
  // The inputs go in as one JSON array, which is also valid JavaScript, so a single node process
  // answers for them all. The undefined added at the end checks a missing value, hence one result
  // more than there are cases.
  Json got = run("/modo.js", "",
                 "return " + typed.dump() +
                     ".map((text) => normalizar(text) ?? null)"
                     ".concat([normalizar(undefined) ?? null]);");
  ASSERT_TRUE(got.is_array());
  // An assertion that stops the test, because the loop below indexes the results by case.
  ASSERT_EQ(got.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(got[i], cases[i].completed) << cases[i].typed;
  EXPECT_EQ(got.back(), nullptr);
}

// Follows a first run from choosing the terminal role to leaving for the connecting page. Enter
// does something different at each stage: it gives a hint while the field is blank, tests while
// Connect is disabled, and saves once a test has succeeded.
TEST_F(PageScript, FirstRunTestAndConnect) {
  Json got = run("/modo.js", "", R"JS(
    loaded();
    const seen = {};
    click('btnTerminal');
    seen.form = el('formTerminal').style.display;
    seen.focused = el('direccion').focused;
    key('direccion', 'Enter');  // blank: a hint, no call
    seen.blank = [el('resultado').textContent, el('resultado').className, calls.length];
    el('direccion').value = 'caja1';
    answers.probar_servidor = () => false;
    key('direccion', 'Enter');  // connect is disabled, so this tests
    await settle();
    seen.missing = [el('resultado').textContent, el('resultado').className,
                    el('btnConectar').disabled, el('btnProbar').disabled];
    answers.probar_servidor = () => true;
    click('btnProbar');
    await settle();
    seen.found = [el('resultado').textContent, el('resultado').className,
                  el('btnConectar').disabled];
    // An edit takes the tested address away: Enter tests the new text first.
    type('direccion', ' caja2 ');
    seen.edited = el('btnConectar').disabled;
    key('direccion', 'Enter');
    await settle();
    seen.retested = [el('resultado').className, el('btnConectar').disabled];
    answers.leer_modo_actual = () => ({ modo: 'terminal', servidor: 'http://10.0.0.7:3000' });
    key('direccion', 'Enter');
    await settle();
    seen.calls = calls;
    seen.location = location.replaced;
    return seen;
  )JS");
  EXPECT_EQ(got["form"], "block");
  EXPECT_EQ(got["focused"], true);
  // The 0 is the number of bridge calls so far: a blank address is not sent to the shell.
  EXPECT_EQ(got["blank"], Json({"Escribí la dirección del servidor.", "mal", 0}));
  // After a failed test Connect stays disabled, and the test button is enabled again for another
  // try.
  EXPECT_EQ(got["missing"],
            Json({"No se encontró un Tarvelo en http://caja1:3000. Revisá la dirección y que el "
                  "servidor esté prendido.",
                  "mal", true, false}));
  EXPECT_EQ(got["found"], Json({"✓ Servidor encontrado en http://caja1:3000", "ok", false}));
  EXPECT_EQ(got["edited"], true);
  EXPECT_EQ(got["retested"], Json({"ok", false}));
  // caja1 is tested twice, once for each answer, then caja2, which was typed with spaces around it
  // and is sent trimmed and completed. The last entry has no arguments because the driver records
  // the bare command when none are passed.
  EXPECT_EQ(got["calls"], Json::parse(R"([
      ["probar_servidor", {"url": "http://caja1:3000"}],
      ["probar_servidor", {"url": "http://caja1:3000"}],
      ["probar_servidor", {"url": "http://caja2:3000"}],
      ["guardar_modo", {"modo": "terminal", "servidor": "http://caja2:3000"}],
      ["leer_modo_actual"]])"));
  EXPECT_EQ(got["location"], "conectando.html?s=http%3A%2F%2F10.0.0.7%3A3000");
}

// A test answers for the text it tested: an edit while it runs, or back to
// the tested text, decides what Connect may do.
TEST_F(PageScript, ConnectNeedsTheTextAsTested) {
  Json got = run("/modo.js", "", R"JS(
    loaded();
    const seen = {};
    let release;
    answers.probar_servidor = () => new Promise((r) => { release = r; });
    type('direccion', '10.0.0.5');
    click('btnProbar');
    type('direccion', '10.0.0.6');
    release(true);
    await settle();
    seen.late = [el('resultado').className, el('btnConectar').disabled];
    answers.probar_servidor = () => true;
    click('btnProbar');
    await settle();
    type('direccion', '10.0.0.6:3000');  // the same address once completed
    seen.same = el('btnConectar').disabled;
    type('direccion', '10.0.0.7');
    click('btnConectar');
    key('direccion', 'x');
    await settle();
    seen.blocked = [el('btnConectar').disabled, location.replaced];
    seen.saves = calls.filter((c) => c[0] === 'guardar_modo').length;
    return seen;
  )JS");
  EXPECT_EQ(got["late"], Json({"", true}));
  EXPECT_EQ(got["same"], false);
  EXPECT_EQ(got["blocked"], Json({true, nullptr}));
  // Saves are counted on their own because the tests are among the recorded calls as well.
  EXPECT_EQ(got["saves"], 0);
}

// The scenario's throws become rejected promises in the driver's bridge, which is how a refused
// command reaches the page.
TEST_F(PageScript, FailedCallsReachTheErrorPanel) {
  Json got = run("/modo.js", "", R"JS(
    loaded();
    const seen = {};
    el('direccion').value = '10.0.0.9';
    answers.probar_servidor = () => { throw 'sin respuesta'; };
    click('btnProbar');
    await settle();
    seen.test = [el('resultado').textContent, el('resultado').className,
                 el('btnProbar').disabled];
    answers.guardar_modo = () => { throw 'Esta instalación ya está configurada como terminal.'; };
    click('btnServidor');
    await settle();
    seen.server = [el('btnServidor').disabled, el('btnServidor').span.textContent, page.body];
    seen.panel = [el('estadoGeneral').textContent, el('estadoGeneral').style.display];
    answers.guardar_modo = () => null;
    click('btnServidor');
    await settle();
    seen.body = page.body;
    return seen;
  )JS");
  // A test that fails to run is reported beside the address, in other words than a server that was
  // not found, and the button can be used again.
  EXPECT_EQ(got["test"], Json({"No se pudo probar: sin respuesta", "mal", false}));
  // After the refused save the button is enabled and has its description back, and the null body
  // shows that the page was not replaced.
  EXPECT_EQ(
      got["server"],
      Json({false, "La computadora principal: acá viven los datos, los productos y las ventas.",
            nullptr}));
  EXPECT_EQ(got["panel"], Json({"No se pudo comunicar con la aplicación: Esta instalación ya está "
                                "configurada como terminal.",
                                "block"}));
  // The second save succeeds, and a single new element takes the place of the page's content. The
  // size is asserted because the checks below read element 0.
  ASSERT_EQ(got["body"].size(), 1u);
  EXPECT_EQ(got["body"][0]["className"], "wrap");
  EXPECT_EQ(got["body"][0]["textContent"], "Iniciando el sistema…");
  EXPECT_EQ(got["body"][0]["style"]["textAlign"], "center");
}

TEST_F(PageScript, RetargetingGoesWhereTheShellSays) {
  // `reconfigurar` switches the page to changing the server of an existing terminal, and
  // `servidor` arrives encoded and fills the address field.
  Json got = run("/modo.js", "?reconfigurar=terminal&servidor=http%3A%2F%2F10.0.0.5%3A3000",
                 R"JS(
    loaded();
    const seen = {
      hidden: [el('btnServidor').style.display, el('btnTerminal').style.display],
      texts: [el('preguntaModo').textContent, el('pieModo').textContent],
      input: el('direccion').value,
      form: el('formTerminal').style.display,
    };
    answers.probar_servidor = () => true;
    click('btnProbar');
    await settle();
    answers.cambiar_servidor_terminal = () => 'https://pos.example/h/0123456789abcdef0123456789abcdef/';
    click('btnConectar');
    await settle();
    seen.calls = calls;
    seen.location = location.replaced;
    return seen;
  )JS");
  EXPECT_EQ(got["hidden"], Json({"none", "none"}));
  EXPECT_EQ(got["texts"], Json({"Cambiar el servidor de esta terminal",
                                "Esta computadora seguirá siendo una terminal. Para usarla como "
                                "servidor hace falta una instalación nueva y limpia."}));
  EXPECT_EQ(got["input"], "http://10.0.0.5:3000");
  EXPECT_EQ(got["form"], "block");
  // Unlike a first run, this saves through cambiar_servidor_terminal, without guardar_modo or
  // leer_modo_actual.
  EXPECT_EQ(got["calls"], Json::parse(R"([
      ["probar_servidor", {"url": "http://10.0.0.5:3000"}],
      ["cambiar_servidor_terminal", {"servidor": "http://10.0.0.5:3000"}]])"));
  EXPECT_EQ(
      got["location"],
      "conectando.html?s=https%3A%2F%2Fpos.example%2Fh%2F0123456789abcdef0123456789abcdef%2F");
}

TEST_F(PageScript, AMissingBridgeShowsAtOnce) {
  // The scenario clicks nothing: loading the page is enough to show the message.
  Json got = run("/modo.js", "", "loaded(); return el('estadoGeneral').textContent;", false);
  EXPECT_EQ(got, "No se pudo comunicar con la aplicación: el puente interno no está disponible");
}

TEST_F(PageScript, ConnectingPageWaitsThenEnters) {
  // The clock moves only when the scenario moves it, and run_timers fires what has come due, so
  // the 14 seconds of waiting take no real time. A promise needs settle before its effects can be
  // read.
  Json got = run("/conectando.html", "?s=http://192.168.0.10:3000", R"JS(
    const seen = { help: [] };
    answers.probar_servidor = () => false;
    await settle();
    // Cycles every 2 s; the help comes with the first cycle past 12 s.
    for (let i = 0; i < 7; ++i) {
      seen.help.push([clock.now - 1000000, el('ayuda').style.display ?? null]);
      clock.now += 2000;
      await run_timers();
    }
    seen.waiting = [el('status').textContent, el('ayuda').style.display];
    answers.cambiar_modo = () => { throw 'Esta instalación no es una terminal.'; };
    click('cambiarConfiguracion');
    await settle();
    seen.refused = el('status').textContent;
    answers.cambiar_modo = () => null;
    click('cambiarConfiguracion');
    await settle();
    seen.retarget = location.replaced;
    answers.probar_servidor = () => true;
    clock.now += 2000;
    await run_timers();
    seen.entered = [el('status').textContent, location.replaced, clock.timers.length];
    seen.calls = calls.filter((c) => c[0] !== 'probar_servidor');
    seen.tested = calls.find((c) => c[0] === 'probar_servidor');
    return seen;
  )JS");
  // Each pair is the time passed and the help's display, noted before the clock moves on. At 12000
  // the help is still unset; the cycle that runs at 14000 is the first one past the limit, so
  // `waiting` finds it shown.
  EXPECT_EQ(got["help"], Json::parse(R"([[0,null],[2000,null],[4000,null],[6000,null],
      [8000,null],[10000,null],[12000,null]])"));
  EXPECT_EQ(got["waiting"],
            Json({"No se encuentra el servidor en http://192.168.0.10:3000", "block"}));
  EXPECT_EQ(got["refused"],
            "No se pudo abrir la configuración: Esta instalación no es una terminal.");
  // The address being waited for goes along, encoded, to prefill the form.
  EXPECT_EQ(got["retarget"],
            "modo.html?reconfigurar=terminal&servidor=http%3A%2F%2F192.168.0.10%3A3000");
  EXPECT_EQ(got["entered"],
            Json({"Servidor encontrado — entrando…", "http://192.168.0.10:3000", 0}));
  // One call for the click that was refused and one for the click that succeeded.
  EXPECT_EQ(got["calls"], Json::parse(R"([["cambiar_modo"], ["cambiar_modo"]])"));
  EXPECT_EQ(got["tested"],
            Json::parse(R"(["probar_servidor", {"url": "http://192.168.0.10:3000"}])"));
}

// As encodeURIComponent writes it.
std::string percent_encoded(std::string_view text) {
  // The characters besides ASCII letters and digits that encodeURIComponent leaves as they are.
  static constexpr std::string_view kKept = "-_.!~*'()";
  std::string out;
  // Unsigned, because isalnum must not be given a negative value and the shift below has to yield
  // an index from 0 to 15 for bytes from 0x80 up.
  for (unsigned char c : text) {
    if (std::isalnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      // A colon is 0x3A: the high half gives 3 and the low half, 10, gives A, so it is written
      // %3A.
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

// The installer's address is kept as written; the page tests and enters it
// completed like a typed one, and offers the change when it cannot.
TEST_F(PageScript, ConnectingPageEntersOnlyAnAbsoluteWebAddress) {
  struct Case {
    const char* stored;
    Json entered;  // null: the re-targeting form instead
  };
  // The refused cases are an empty port, schemes other than http and https, and web addresses
  // without a usable host.
  const Case cases[] = {
      {"192.168.1.50", "http://192.168.1.50:3000"},
      {"192.168.1.50:3000", "http://192.168.1.50:3000"},
      {"caja1:3000", "http://caja1:3000"},
      {" caja1/ventas ", "http://caja1:3000"},
      {"HTTP://127.0.0.5", "HTTP://127.0.0.5"},
      {"https://pos.example/h/0123456789abcdef0123456789abcdef/",
       "https://pos.example/h/0123456789abcdef0123456789abcdef/"},
      {"caja1:", nullptr},
      {"ftp://caja1", nullptr},
      {"javascript:alert(1)", nullptr},
      {"app://localhost/index.html", nullptr},
      {"http://", nullptr},
      {"http://[", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The text goes into the query as it stands. A new case with an ampersand, a plus or a percent
    // sign would need encoding first, since those have a meaning of their own there.
    Json got = run("/conectando.html", "?s=" + Json(c.stored).get<std::string>(), R"JS(
      answers.cambiar_modo = () => null;
      await settle();
      answers.probar_servidor = () => true;
      clock.now += 2000;
      await run_timers();
      return { calls, location: location.replaced };
    )JS");
    if (c.entered.is_null()) {
      // A refused address is never tested: the page asks for the change of mode by itself, without
      // a click.
      EXPECT_EQ(got["calls"], Json::parse(R"([["cambiar_modo"]])"));
      EXPECT_EQ(got["location"],
                "modo.html?reconfigurar=terminal&servidor=" + percent_encoded(c.stored));
    } else {
      // The inner braces hold a single pair that starts with a string, so the JSON library makes
      // an object of them, while the outer list becomes an array, the shape in which the driver
      // records a call.
      const Json test = {"probar_servidor", {{"url", c.entered}}};
      // The first test runs before the scenario sets an answer, so it gets null and the page
      // waits. The second comes a cycle later, gets true, and the page enters.
      EXPECT_EQ(got["calls"], Json::array({test, test}));
      EXPECT_EQ(got["location"], c.entered);
    }
  }
}

// Brought back after the server's page did not load: the reason stays, and
// only the retry tests and enters again.
TEST_F(PageScript, ConnectingPageAfterAFailedLoadWaitsForTheRetry) {
  // `fallo` carries the reason to show. The server would answer at once, and 20 seconds is ten
  // times the usual cycle, so a test that started by itself would be seen.
  Json got = run("/conectando.html",
                 "?fallo=La%20p%C3%A1gina%20no%20abri%C3%B3.&s=http%3A%2F%2F10.0.0.5%3A3000",
                 R"JS(
    answers.probar_servidor = () => true;
    await settle();
    clock.now += 20000;
    await run_timers();
    const seen = {
      shown: [el('status').textContent, spinner.style.display, el('ayuda').style.display,
              el('reintentar').style.display],
      before: [calls.length, location.replaced],
    };
    click('reintentar');
    seen.retrying = [el('reintentar').style.display, spinner.style.display];
    await settle();
    seen.after = [calls, location.replaced];
    return seen;
  )JS");
  EXPECT_EQ(got["shown"], Json({"La página no abrió.", "none", "block", "inline-block"}));
  // No call and no change of location, although the clock has moved on.
  EXPECT_EQ(got["before"], Json({0, nullptr}));
  // Read straight after the click, before any answer: the retry button is hidden, and the empty
  // display value brings the spinner back.
  EXPECT_EQ(got["retrying"], Json({"none", ""}));
  EXPECT_EQ(got["after"], Json::parse(R"([[["probar_servidor", {"url": "http://10.0.0.5:3000"}]],
      "http://10.0.0.5:3000"])"));
}

TEST_F(PageScript, ConnectingPageWithoutAnAddressGoesToTheRoleChoice) {
  // No query at all, an empty address and a query without `s` are treated alike, and none of them
  // leads to a test.
  for (const char* search : {"", "?s=", "?x=1"}) {
    SCOPED_TRACE(search);
    Json got = run("/conectando.html", search,
                   "await settle(); return [location.replaced, calls.length];");
    EXPECT_EQ(got, Json({"modo.html", 0}));
  }
}

}  // namespace
}  // namespace tarvelo
