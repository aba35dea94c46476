// The platform's own route for pages, on the headless backend: what a call,
// a commit, a navigation or a window-manager answer does, without a window.
#include "platform/headless/headless.h"

#include <gtest/gtest.h>

#include <thread>

#include "url/pattern.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kOwnPage = "app://localhost/index.html";
// Nothing listens there, and the headless backend sends nothing anyway.
constexpr std::string_view kRemote = "http://127.0.0.1:9";

// Counts the calls that handle took. Refused and unknown commands leave it unchanged, which lets a
// test show that a call was stopped before any command ran.
std::atomic<int> g_handled{0};

// Returning true claims the command even when the answer comes later or not at all. Returning
// false makes route_bridge_call answer that the command was not found.
bool handle(const Invoke& call, const Responder& respond) {
  ++g_handled;
  if (call.command == "echo") {
    respond(call.args);
  } else if (call.command == "fail") {
    respond(std::unexpected(call.args.value("text", std::string())));
  } else if (call.command == "later") {
    // The copied responder keeps the pending reply alive until the thread answers. That answer
    // comes from a foreign thread, so it has to pass through the loop that send keeps running.
    std::thread([respond] {
      std::this_thread::sleep_for(20ms);
      respond(Json("late"));
    }).detach();
  } else if (call.command == "dropped") {
    // Answers nothing and lets the responder go.
  } else {
    --g_handled;
    return false;
  }
  return true;
}

Grant own_grant() {
  return Grant{{"main"}, {}, Grant::Context::Local, std::nullopt};
}

Grant remote_grant(std::string_view path) {
  auto pattern = url::UrlPattern::parse(std::string(kRemote) + std::string(path));
  EXPECT_TRUE(pattern) << pattern.error();
  return Grant{{"main"}, {}, Grant::Context::Remote, *pattern};
}

std::string remote(std::string_view path) {
  return std::string(kRemote) + std::string(path);
}

struct Events {
  std::vector<std::pair<std::string, WindowEvent>> seen;
};

// Tests change context first and call build afterwards, since build is what hands it to the
// application. The destructor resets the process-wide application so that the next test can build
// its own.
class Headless : public ::testing::Test {
 protected:
  Headless() {
    context.config.product_name = "Prueba";
    context.config.identifier = "com.example.headless";
    context.config.version = "1.2.3";
    context.config.global_bridge = true;
    context.config.windows = {WindowConfig{}};
    context.package = {"Prueba", *parse_semver("1.2.3")};
    context.acl.has_app_manifest = true;
    // sin_cuerpo is allowed but unknown to handle, so it passes the permission check and then
    // fails as not found. app:version is unknown to handle too, but the platform answers it as a
    // builtin.
    for (const char* command : {"echo", "fail", "later", "dropped", "sin_cuerpo", "app:version"})
      context.acl.allowed[command].push_back(own_grant());
    g_handled = 0;
  }
  ~Headless() override { headless::reset(); }

  AppHandle build() {
    Builder builder;
    builder.invoke_handler(handle);
    // The listener holds its own shared_ptr to the record, so events can be stored for as long as
    // the application keeps the listener.
    builder.on_window_event([events = events](const Window& w, const WindowEvent& e) {
      events->seen.emplace_back(w.label(), e);
    });
    auto app = builder.build(context);
    EXPECT_TRUE(app) << app.error();
    return app->handle();
  }

  Context context;
  std::shared_ptr<Events> events = std::make_shared<Events>();
};

// The answer as the page's script reads it: the value, or the error text.
struct Answer {
  bool ok = false;
  Json value;
};

// A missing reply becomes a failed Answer with a fixed text, so a timeout shows up as an ordinary
// mismatch.
Answer answer(const std::optional<std::string>& reply) {
  if (!reply)
    return {false, Json("(no answer)")};
  Json j = Json::parse(*reply);
  // The reply's ok flag picks the key to read: {"ok":true,"value":"late"} gives true and "late",
  // while a reply with ok false gives the text under "error".
  return {j["ok"].get<bool>(), j[j["ok"].get<bool>() ? "value" : "error"]};
}

TEST_F(Headless, AnOwnPageGetsValuesErrorsAndRefusals) {
  build();
  headless::commit("main", kOwnPage);
  struct Case {
    std::string command, args;
    bool ok;
    Json expected;
  };
  // The cases stop at different stages. nope is refused by the permission check, the argument 5
  // when the arguments are read, and sin_cuerpo only after the handler declines it. null arguments
  // count as an empty object.
  const std::vector<Case> cases = {
      {"echo", R"({"x":1,"s":"ñ"})", true, Json{{"x", 1}, {"s", "ñ"}}},
      {"echo", "null", true, Json::object()},
      {"fail", R"({"text":"No se pudo \"x\""})", false, Json("No se pudo \"x\"")},
      {"sin_cuerpo", "{}", false, Json("Command sin_cuerpo not found")},
      {"nope", "{}", false, Json("Command nope not allowed by ACL")},
      {"later", "{}", true, Json("late")},
      {"dropped", "{}", false, Json("dropped gave no answer")},
      {"echo", "5", false, Json("invalid args for command `echo`: expected an object")},
      {"app:version", "{}", true, Json("1.2.3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    Answer a = answer(headless::call("main", kOwnPage, c.command, c.args));
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.value, c.expected);
  }
  // A message that is not a text is answered before any parsing, and one without the line
  // structure fails in parse_bridge_call; the page sees the same error for both.
  EXPECT_EQ(answer(headless::send("main", std::nullopt)).value, Json("invalid bridge message"));
  EXPECT_EQ(answer(headless::send("main", std::string("no lines"))).value,
            Json("invalid bridge message"));
}

// A call is judged by the address its document was committed at, and only
// while that document's origin is still the one the view shows.
TEST_F(Headless, RemotePagesAreJudgedByTheirOwnAddress) {
  context.acl.allowed["echo"].push_back(remote_grant("/allowed/*"));
  // Granted to own pages alone, so a remote page must be refused although the command has an entry
  // in the list.
  context.acl.allowed["local_only"].push_back(own_grant());
  build();
  headless::commit("main", remote("/allowed/page.html"));
  EXPECT_EQ(
      answer(headless::call("main", remote("/allowed/page.html"), "echo", R"({"a":1})")).value,
      Json({{"a", 1}}));
  EXPECT_EQ(answer(headless::call("main", remote("/allowed/page.html"), "local_only")).value,
            Json("Command local_only not allowed by ACL"));
  // Same origin, another document: its own address counts, not the view's.
  EXPECT_EQ(answer(headless::call("main", remote("/other/page.html"), "echo")).value,
            Json("Command echo not allowed by ACL"));
  headless::commit("main", remote("/other/page.html"));
  // The view now shows /other/page.html, but the call still passes: the origins match, and the
  // caller's own address fits the grant.
  EXPECT_TRUE(answer(headless::call("main", remote("/allowed/x"), "echo")).ok);

  // A document of another origin that the view no longer shows reaches nothing.
  g_handled = 0;
  for (std::string_view stale : {kOwnPage, std::string_view("http://localhost:9/allowed/x")}) {
    SCOPED_TRACE(stale);
    EXPECT_EQ(answer(headless::call("main", stale, "echo")).value,
              Json("Command echo not allowed by ACL"));
  }
  // The counter was set to zero just before the loop, because the permitted echo calls above had
  // raised it.
  EXPECT_EQ(g_handled, 0);
}

TEST_F(Headless, CallsOverTheLimitsGetAnErrorAndReachNoCommand) {
  context.acl.allowed["echo"].push_back(remote_grant("/*"));
  for (const char* command : {"event:listen", "event:emit"})
    context.acl.allowed[command].push_back(remote_grant("/*"));
  build();
  const std::string page = remote("/limits.html");
  headless::commit("main", page);
  // The object is the first level, so levels - 1 arrays follow: nested(3) gives {"d":[[0]]}.
  // levels must be at least 1, or the unsigned subtraction wraps around.
  auto nested = [](std::size_t levels) {
    std::string text = R"({"d":)";
    text += std::string(levels - 1, '[') + "0" + std::string(levels - 1, ']');
    return text + "}";
  };
  const std::string long_name = std::string(300, 'y');
  // The sizes sit at the limits. 8 << 20 letters are exactly 8 MiB, so the JSON around them takes
  // the text over; depths 129 and 128 fall on either side of the depth limit; the 300-letter name
  // comes back cut to 256.
  struct Case {
    std::string command, args;
    bool ok;
    Json error;
  } cases[] = {
      {"echo", R"({"s":")" + std::string(8 << 20, 'x') + R"("})", false,
       Json("invalid args for command `echo`: larger than 8 MiB")},
      {"echo", nested(129), false,
       Json("invalid args for command `echo`: nested deeper than 128 levels")},
      {"echo", nested(128), true, {}},
      {long_name, "{}", false,
       Json("Command " + long_name.substr(0, 256) + "… not allowed by ACL")},
      {"event:emit", R"({"event":"x","payload":")" + std::string(64 << 10, 'p') + R"("})", false,
       Json("invalid args `payload` for command `event:emit`: larger than 64 KiB")},
  };
  for (const Case& c : cases) {
    // Shortened, because the arguments of one case run to more than 8 MiB.
    SCOPED_TRACE(c.command.substr(0, 20) + " " + c.args.substr(0, 20));
    Answer a = answer(headless::call("main", page, c.command, c.args));
    EXPECT_EQ(a.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(a.value, c.error);
    }
  }
  // Only the echo with 128 levels gets as far as handle.
  EXPECT_EQ(g_handled, 1);
}

// A remote document may not take the window into the own origin, nor borrow
// a permit that an evaluation it caused would give; the product's own
// evaluation that names an own address may, for that address.
TEST_F(Headless, ARemotePageEntersTheOwnOriginOnlyThroughTheProduct) {
  context.config.windows[0].url = remote("/page.html");
  for (const char* command : {"event:listen", "event:emit"})
    context.acl.allowed[command].push_back(remote_grant("/*"));
  AppHandle app = build();
  // Until this round runs the clearing's callback, web navigations are held, and the one to
  // /next.html below would not be allowed.
  headless::run_pending();  // the site data of earlier runs is gone
  EXPECT_EQ(headless::loads("main"), std::vector<std::string>{remote("/page.html")});
  headless::commit("main", remote("/page.html"));
  const std::string own(kOwnPage);
  EXPECT_EQ(headless::navigate("main", own), Navigation::Refuse);
  EXPECT_EQ(headless::navigate("main", remote("/next.html")), Navigation::Allow);

  // With this listener in place, the emit that follows comes back to the same window as an
  // evaluated script carrying the own address.
  ASSERT_TRUE(answer(headless::call("main", remote("/page.html"), "event:listen",
                                    R"({"event":"x","handler":1})"))
                  .ok);
  ASSERT_TRUE(answer(headless::call("main", remote("/page.html"), "event:emit",
                                    R"({"event":"x","payload":")" + own + R"("})"))
                  .ok);
  ASSERT_EQ(headless::scripts("main").size(), 1u);
  EXPECT_NE(headless::scripts("main")[0].find(own), std::string::npos);
  // The script did contain the own address, but it was evaluated while a remote call was in
  // progress, so evaluate_now opened no permit.
  EXPECT_EQ(headless::navigate("main", own), Navigation::Refuse);

  auto window = app.get_window("main");
  ASSERT_TRUE(window->eval("document.title = 'Esto está tardando';"));
  // The product's script names no own address, so it opens no permit either.
  EXPECT_EQ(headless::navigate("main", own), Navigation::Refuse);
  // Evaluated outside any remote call and naming an own address, this opens a two-second permit
  // for that address alone; other.html stays refused.
  ASSERT_TRUE(window->eval("window.location.replace('" + own + "')"));
  EXPECT_EQ(headless::navigate("main", "app://localhost/other.html"), Navigation::Refuse);
  // Asked more than once, as the engine may.
  EXPECT_EQ(headless::navigate("main", own), Navigation::Allow);
  EXPECT_EQ(headless::navigate("main", own), Navigation::Allow);
  // The permit belongs to the document it was given for.
  headless::commit("main", remote("/page.html"));
  EXPECT_EQ(headless::navigate("main", own), Navigation::Refuse);

  headless::commit("main", own);
  // Once the committed page is an own one, other own addresses need no permit.
  EXPECT_EQ(headless::navigate("main", "app://localhost/other.html"), Navigation::Allow);
}

TEST_F(Headless, NavigationsOutOfTheOwnOriginWaitForTheSiteDataOfEarlierRuns) {
  build();
  // Straight after build the clearing's callback is still queued, so a web navigation in the
  // window is held. Own addresses and new-window requests are not, and after one round of the loop
  // the same navigation is allowed.
  EXPECT_EQ(headless::navigate("main", remote("/x")), Navigation::Hold);
  EXPECT_EQ(headless::navigate("main", kOwnPage), Navigation::Allow);
  EXPECT_EQ(headless::navigate("main", remote("/x"), true), Navigation::Allow);
  EXPECT_GT(headless::run_pending(), 0);
  EXPECT_EQ(headless::navigate("main", remote("/x")), Navigation::Allow);
}

TEST_F(Headless, ScriptsWaitForTheFirstPageAndAnEarlyReplaceGoesThereAtOnce) {
  WindowConfig second;
  second.label = "second";
  context.config.windows.push_back(second);
  AppHandle app = build();
  auto main = app.get_window("main");
  ASSERT_TRUE(main->eval("one()"));
  ASSERT_TRUE(main->eval("two()"));
  // Before the first commit eval only queues; the backend has been given nothing to run.
  EXPECT_TRUE(headless::scripts("main").empty());
  headless::commit("main", kOwnPage);
  auto run = headless::scripts("main");
  ASSERT_EQ(run.size(), 2u);
  // Queued scripts arrive wrapped in code that waits for DOMContentLoaded, so they are searched
  // for inside the text. three(), evaluated after the commit, is passed on unchanged and compares
  // equal.
  EXPECT_NE(run[0].find("one()"), std::string::npos);
  EXPECT_NE(run[0].find("DOMContentLoaded"), std::string::npos);
  EXPECT_NE(run[1].find("two()"), std::string::npos);
  ASSERT_TRUE(main->eval("three()"));
  EXPECT_EQ(headless::scripts("main").back(), "three()");

  // Nothing waits to be shown on the first page: no need to show it at all.
  ASSERT_TRUE(app.get_window("second")->eval("window.location.replace(\"" + remote("/x") + "\");"));
  // The first entry is the window's initial page, the second the replace turned into a direct
  // load. That shortcut needs an empty queue; behind a waiting script the replace would have been
  // queued as well.
  EXPECT_EQ(headless::loads("second"),
            (std::vector<std::string>{std::string(kOwnPage), remote("/x")}));
  EXPECT_TRUE(headless::scripts("second").empty());
}

// An asked-for state reads back as asked until the window manager answers,
// for two seconds at most.
TEST_F(Headless, AnAskedStateReadsBackUntilTheWindowManagerAnswers) {
  auto w = build().get_window("main");
  ASSERT_TRUE(w->minimize());
  EXPECT_EQ(w->is_minimized(), true);
  headless::confirm_state("main", WmState::Minimized, true);
  ASSERT_TRUE(w->unminimize());
  // The headless ask_state does nothing and the backend still records the window as minimised, so
  // the false read here is the asked value.
  EXPECT_EQ(w->is_minimized(), false);

  ASSERT_TRUE(w->toggle_maximize());
  EXPECT_EQ(w->is_maximized(), true);
  ASSERT_TRUE(w->toggle_maximize());
  EXPECT_EQ(w->is_maximized(), false);
  ASSERT_TRUE(w->set_fullscreen(true));
  headless::confirm_state("main", WmState::Fullscreen, true);
  EXPECT_EQ(w->is_fullscreen(), true);

  // The window manager never took the window out of its minimised state.
  std::this_thread::sleep_for(2100ms);
  // The unminimize was never confirmed, so after two seconds the backend's record counts again:
  // minimised as last confirmed, and not maximised, since neither toggle was answered.
  EXPECT_EQ(w->is_minimized(), true);
  EXPECT_EQ(w->is_maximized(), false);
}

TEST_F(Headless, LoadFailuresAndClosesReachTheListeners) {
  AppHandle app = build();
  headless::fail_load("main", {remote("/x"), LoadFailure::Reason::ConnectionFailed, "refused"});
  // Redirected and ending outside http and https, so Other is replaced by BadRedirect. The lone
  // byte FF is not valid UTF-8 and reaches the listener as U+FFFD, the bytes EF BF BD.
  headless::fail_load("main", {"ftp://127.0.0.1/", LoadFailure::Reason::Other, "\xFF"}, true);
  auto w = app.get_window("main");
  ASSERT_TRUE(w->close());
  ASSERT_TRUE(w->close().error().ends_with("no longer exists"));
  EXPECT_FALSE(app.get_window("main"));
  EXPECT_FALSE(w->eval("x()"));

  using Kind = WindowEvent::Kind;
  // Two failures, then CloseRequested before Destroyed. The second close and the late eval fail
  // without adding an event.
  ASSERT_EQ(events->seen.size(), 4u);
  EXPECT_EQ(events->seen[0].second.kind, Kind::LoadFailed);
  EXPECT_EQ(events->seen[0].second.load_failure.reason, LoadFailure::Reason::ConnectionFailed);
  EXPECT_EQ(events->seen[1].second.load_failure.reason, LoadFailure::Reason::BadRedirect);
  EXPECT_EQ(events->seen[1].second.load_failure.detail, "\xEF\xBF\xBD");
  EXPECT_EQ(events->seen[2].second.kind, Kind::CloseRequested);
  EXPECT_EQ(events->seen[3].second.kind, Kind::Destroyed);
}

}  // namespace
}  // namespace platform
