#include "platform/builtins.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace platform {
namespace {

// A window whose state the test sets and whose scripts it records.
struct FakeWindow {
  std::string label;
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = true;
  bool visible = true;
  std::string title = "Tarvelo";
  // Fails title and toggle_maximize as well as the five flags. eval does not look at it and goes
  // on recording.
  std::optional<std::string> fail;  // every query answers this error
  int toggles = 0;
  std::vector<std::string> scripts;

  // The closures hold `this`, so the FakeWindow must outlive the view and stay at its address.
  // Only the label is copied here; the rest is read when a closure is called.
  BuiltinWindow view() {
    BuiltinWindow w;
    w.label = label;
    // One maker serves all five flags: the member pointer picks the field, and the inner lambda
    // reads it at call time, so a later change by the test shows through an existing view.
    auto q = [this](bool FakeWindow::*field) {
      return [this, field]() -> Result<bool> {
        if (fail)
          return std::unexpected(*fail);
        return this->*field;
      };
    };
    w.is_fullscreen = q(&FakeWindow::fullscreen);
    w.is_minimized = q(&FakeWindow::minimized);
    w.is_maximized = q(&FakeWindow::maximized);
    w.is_focused = q(&FakeWindow::focused);
    w.is_visible = q(&FakeWindow::visible);
    w.title = [this]() -> Result<std::string> {
      if (fail)
        return std::unexpected(*fail);
      return title;
    };
    w.toggle_maximize = [this]() -> Result<void> {
      if (fail)
        return std::unexpected(*fail);
      // The count tells a toggle that never reached the window from two that cancelled out, which
      // `maximized` alone cannot show.
      ++toggles;
      maximized = !maximized;
      return {};
    };
    w.eval = [this](std::string s) -> Result<void> {
      scripts.push_back(std::move(s));
      return {};
    };
    return w;
  }
};

// Environments built by env() point at these members, so a Fixture must stay in place while one is
// in use.
struct Fixture {
  Context context;
  FakeWindow main;
  FakeWindow other;
  ListenerRegistry listeners;

  Fixture() {
    main.label = "main";
    other.label = "other";
    context.package.name = "Tarvelo";
    // With the last two parts empty, semver_text adds neither "-" nor "+", which gives "0.9.37".
    context.package.version = SemVer{0, 9, 37, "", ""};
    context.config.identifier = "com.tarvelo.app";
    // Only "main" gets a configuration entry. The maximise test relies on "other" having none.
    WindowConfig w;
    w.label = "main";
    context.config.windows.push_back(w);
  }

  BuiltinEnv env(FakeWindow& caller) {
    BuiltinEnv e;
    e.context = &context;
    e.caller = caller.view();
    // Views are made anew on each call, in the order main, other; the window list tests expect
    // that order.
    e.windows = [this] { return std::vector<BuiltinWindow>{main.view(), other.view()}; };
    e.app_data_dir = [] { return Result<std::filesystem::path>("/data/com.tarvelo.app"); };
    // Fails on purpose, so that a test can see the provider's own error text come back from
    // path:resolve_directory.
    e.resource_dir = [] { return Result<std::filesystem::path>(std::unexpected("sin recursos")); };
    e.listeners = &listeners;
    return e;
  }

  Result<Json> run(std::string_view command, const Json& args = Json::object()) {
    return run(main, command, args);
  }
  // Folds "not a built-in" into an ordinary error, so a mistyped command fails a test with a
  // readable text. A test that must tell nullopt from an error calls run_builtin itself.
  Result<Json> run(FakeWindow& caller, std::string_view command, const Json& args) {
    auto r = run_builtin(env(caller), command, args);
    if (!r)
      return std::unexpected("<not a built-in>");
    return *r;
  }
};

struct ValueCase {
  const char* command;
  Json args;
  Json expected;
};

// ASSERT_TRUE returns from this helper only: the first command that answers an error skips the
// remaining cases, while the calling test goes on. A wrong value is reported and the loop
// continues.
void expect_values(Fixture& f, const std::vector<ValueCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto r = f.run(c.command, c.args);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST(BuiltinsTest, ApplicationGroupAnswersFromTheContext) {
  Fixture f;
  expect_values(f, {
                       {"app:name", Json::object(), "Tarvelo"},
                       {"app:version", Json::object(), "0.9.37"},
                       {"app:identifier", Json::object(), "com.tarvelo.app"},
                       {"app:bundle_type", Json::object(), nullptr},
                       {"app:platform_version", Json::object(), std::string(kPlatformVersion)},
                       {"app:supports_multiple_windows", Json::object(), false},
                   });
  EXPECT_EQ(semver_text({1, 2, 3, "rc.1", "b7"}), "1.2.3-rc.1+b7");
}

// Names match exactly, case included, and a known group is not enough: "window:nope" answers
// nullopt like a plain application command, which leaves it to the application's handler.
TEST(BuiltinsTest, OnlyBuiltinNamesAreTaken) {
  Fixture f;
  for (const char* name : {"guardar_modo", "leer_modo_actual", "window:nope", "app:Name",
                           "App:name", "app:", ":name", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(run_builtin(f.env(f.main), name, Json::object()).has_value());
  }
}

TEST(BuiltinsTest, UnsupportedCommandsSaySoByName) {
  Fixture f;
  for (const char* name :
       {"image:new", "menu:popup", "tray:new", "resources:close", "window:scale_factor",
        "window:inner_size", "window:current_monitor", "window:cursor_position",
        "window:activity_name", "window:theme", "webview:webview_size",
        "webview:internal_toggle_devtools", "channel:fetch",
        // Known, but outside the default set: not run even when some table grants them.
        "window:close", "window:set_fullscreen", "app:hide"}) {
    SCOPED_TRACE(name);
    auto r = f.run(name);
    ASSERT_FALSE(r.has_value());
    // The text is written out rather than built from kUnsupportedPrefix and kUnsupportedSuffix, so
    // a change to either constant fails here.
    EXPECT_EQ(r.error(),
              std::string("command ") + name + " is not supported by this platform backend");
  }
  // The refusals must also leave the window alone: no script sent, nothing maximised.
  EXPECT_TRUE(f.main.scripts.empty());
  EXPECT_FALSE(f.main.maximized);
}

TEST(BuiltinsTest, WindowQueriesReadTheTargetWindow) {
  Fixture f;
  f.main.fullscreen = true;
  f.main.title = "Caja \xFF";  // backend text is decoded lossily
  f.other.minimized = true;
  // Without a label the caller "main" answers, so is_minimized is false; with "other" it is true.
  // The lone byte FF in the title comes back as EF BF BD, the UTF-8 form of U+FFFD. BuiltinWindow
  // has no function for decorated, resizable, closable or always-on-top, so those answers do not
  // come from the window's closures.
  expect_values(f, {
                       {"window:get_all_windows", Json::object(), Json{"main", "other"}},
                       {"window:is_fullscreen", Json::object(), true},
                       {"window:is_minimized", Json::object(), false},
                       {"window:is_minimized", {{"label", "other"}}, true},
                       {"window:is_maximized", Json::object(), false},
                       {"window:is_focused", Json::object(), true},
                       {"window:is_visible", Json::object(), true},
                       {"window:title", Json::object(), "Caja \xEF\xBF\xBD"},
                       {"window:is_decorated", Json::object(), true},
                       {"window:is_resizable", Json::object(), true},
                       {"window:is_closable", Json::object(), true},
                       {"window:is_always_on_top", Json::object(), false},
                       {"webview:get_all_webviews", Json::object(),
                        Json{{{"label", "main"}, {"windowLabel", "main"}},
                             {{"label", "other"}, {"windowLabel", "other"}}}},
                   });

  auto missing = f.run("window:is_visible", {{"label", "gone"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "window not found: gone");

  // A label of the wrong type is an error; it does not fall back to the caller as a missing label
  // does.
  auto bad = f.run("window:is_visible", {{"label", 7}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            "invalid args `label` for command `window:is_visible`: invalid type: number, "
            "expected a string");

  // From here on the queries of "main" fail, and the window's error text must arrive unchanged.
  f.main.fail = "la ventana ya no existe";
  auto gone = f.run("window:is_fullscreen");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "la ventana ya no existe");
}

TEST(BuiltinsTest, MaximiseToggleHonoursResizable) {
  Fixture f;
  ASSERT_EQ(f.run("window:internal_toggle_maximize"), Json(nullptr));
  EXPECT_EQ(f.main.toggles, 1);
  EXPECT_TRUE(f.main.maximized);
  // The environment points at this same Context, so the edit takes effect on the next call. That
  // call still answers null, as a success does, but the count stays at 1 because the window was
  // not asked.
  f.context.config.windows[0].resizable = false;
  ASSERT_EQ(f.run("window:internal_toggle_maximize"), Json(nullptr));
  EXPECT_EQ(f.main.toggles, 1);
  // "other" has no configuration: nothing to go by.
  EXPECT_FALSE(f.run("window:internal_toggle_maximize", {{"label", "other"}}).has_value());
}

TEST(BuiltinsTest, PathFunctions) {
  Fixture f;
  using J = Json;
  expect_values(f,
                {
                    {"path:normalize", {{"path", "/a/b//c/./d/.."}}, "/a/b/c"},
                    {"path:normalize", {{"path", "a/../../b/"}}, "../b/"},
                    {"path:normalize", {{"path", "/../x"}}, "/x"},
                    {"path:normalize", {{"path", ""}}, "."},
                    {"path:join", {{"paths", J{"/a", "b", "../c", "/d"}}}, "/a/c/d"},
                    {"path:join", {{"paths", J::array()}}, "."},
                    {"path:dirname", {{"path", "/a/b/"}}, "/a"},
                    {"path:dirname", {{"path", "/a"}}, "/"},
                    {"path:dirname", {{"path", "a"}}, "."},
                    {"path:dirname", {{"path", "/"}}, "/"},
                    {"path:basename", {{"path", "/a/b.html"}}, "b.html"},
                    {"path:basename", {{"path", "/a/b.html"}, {"ext", ".html"}}, "b"},
                    {"path:basename", {{"path", "/a/b/"}}, "b"},
                    {"path:extname", {{"path", "/a/b.tar.gz"}}, ".gz"},
                    {"path:extname", {{"path", ".bashrc"}}, ""},
                    {"path:extname", {{"path", "index."}}, "."},
                    {"path:extname", {{"path", "a.b/c"}}, ""},
                    {"path:is_absolute", {{"path", "/x"}}, true},
                    {"path:is_absolute", {{"path", "x"}}, false},
                    {"path:resolve", {{"paths", J{"/a/b", "../c", "d/"}}}, "/a/c/d"},
                    {"path:resolve_directory", {{"directory", "appData"}}, "/data/com.tarvelo.app"},
                    {"path:resolve_directory",
                     {{"directory", "appData"}, {"path", "logs/x.txt"}},
                     "/data/com.tarvelo.app/logs/x.txt"},
                });

  const std::pair<Json, std::string> errors[] = {
      {{{"directory", "home"}}, "unknown directory home"},
      {{{"directory", "resource"}}, "sin recursos"},
      {Json::object(),
       "invalid args `directory` for command `path:resolve_directory`: command "
       "path:resolve_directory missing required key directory"},
  };
  for (const auto& [args, text] : errors) {
    SCOPED_TRACE(args.dump());
    auto r = f.run("path:resolve_directory", args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), text);
  }
  auto not_strings = f.run("path:join", {{"paths", J{"a", 1}}});
  ASSERT_FALSE(not_strings.has_value());
  EXPECT_EQ(not_strings.error(),
            "invalid args `paths` for command `path:join`: invalid type: number, expected a "
            "string");
}

TEST(BuiltinsTest, EventsReachTheListenersOfTheirWindows) {
  Fixture f;
  auto id1 = f.run(f.main, "event:listen", {{"event", "venta:nueva"}, {"handler", 11}});
  auto id2 = f.run(f.other, "event:listen", {{"event", "venta:nueva"}, {"handler", 22}});
  auto id3 = f.run(f.main, "event:listen", {{"event", "otro"}, {"handler", 33}});
  ASSERT_TRUE(id1 && id2 && id3);
  EXPECT_NE(*id1, *id2);

  ASSERT_EQ(f.run("event:emit", {{"event", "venta:nueva"}, {"payload", {{"total", 5}}}}),
            Json(nullptr));
  ASSERT_EQ(f.main.scripts.size(), 1u);
  ASSERT_EQ(f.other.scripts.size(), 1u);
  const std::string& s = f.main.scripts[0];
  EXPECT_NE(s.find("new CustomEvent(\"nativebridge-event\""), std::string::npos) << s;
  EXPECT_NE(s.find("[" + id1->dump() + ",11]"), std::string::npos) << s;
  EXPECT_NE(s.find("{\"total\":5}"), std::string::npos) << s;

  // Text that could end a script travels escaped.
  ASSERT_TRUE(
      f.run("event:emit_to",
            {{"target", "other"}, {"event", "venta:nueva"}, {"payload", "</script>\xE2\x80\xA8"}}));
  EXPECT_EQ(f.main.scripts.size(), 1u);
  ASSERT_EQ(f.other.scripts.size(), 2u);
  EXPECT_NE(f.other.scripts[1].find("\\u2028"), std::string::npos) << f.other.scripts[1];

  // A window cannot drop another window's listener.
  ASSERT_TRUE(f.run(f.main, "event:unlisten", {{"event", "venta:nueva"}, {"eventId", *id2}}));
  ASSERT_TRUE(f.run(f.other, "event:unlisten", {{"event", "venta:nueva"}, {"eventId", *id1}}));
  ASSERT_TRUE(f.run(f.main, "event:unlisten", {{"event", "venta:nueva"}, {"eventId", *id1}}));
  ASSERT_TRUE(f.run("event:emit_to", {{"target", {{"label", "other"}}}, {"event", "venta:nueva"}}));
  ASSERT_TRUE(f.run("event:emit", {{"event", "venta:nueva"}}));
  EXPECT_EQ(f.main.scripts.size(), 1u);
  EXPECT_EQ(f.other.scripts.size(), 4u);

  for (const Json& bad :
       {Json{{"event", "a b"}, {"handler", 1}}, Json{{"event", ""}, {"handler", 1}},
        Json{{"event", "x\");alert(1);//"}, {"handler", 1}}}) {
    SCOPED_TRACE(bad.dump());
    auto r = f.run("event:listen", bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("invalid event name: ")) << r.error();
  }
  EXPECT_FALSE(f.run("event:listen", {{"event", "x"}}).has_value());  // no handler
  EXPECT_FALSE(f.run("event:listen", {{"event", "x"}, {"handler", "fn"}}).has_value());
  EXPECT_FALSE(f.run("event:listen", {{"event", "x"}, {"handler", -1}}).has_value());

  auto app_id = f.run("app:register_listener", {{"event", "back-button"}, {"handler", 5}});
  ASSERT_TRUE(app_id.has_value());
  EXPECT_EQ(f.run("app:remove_listener", {{"event", "back-button"}, {"id", *app_id}}),
            Json(nullptr));
}

// Many listeners of one window cost one script with the payload in it once,
// and a payload past its limit goes nowhere.
TEST(BuiltinsTest, AnEmitIsBounded) {
  Fixture f;
  for (std::size_t i = 0; i < kMaxListenersPerWindow; ++i)
    ASSERT_TRUE(f.run("event:listen", {{"event", "e"}, {"handler", i}}));
  const std::string fits(kMaxEventPayloadBytes - 2, 'p');
  ASSERT_TRUE(f.run("event:emit", {{"event", "e"}, {"payload", fits}}));
  ASSERT_EQ(f.main.scripts.size(), 1u);
  EXPECT_LT(f.main.scripts[0].size(), fits.size() + kMaxListenersPerWindow * 32);
  auto over = f.run("event:emit", {{"event", "e"}, {"payload", fits + "p"}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "invalid args `payload` for command `event:emit`: larger than 64 KiB");
  EXPECT_EQ(f.main.scripts.size(), 1u);
}

TEST(BuiltinsTest, ListenersPerWindowAreBounded) {
  Fixture f;
  // All listeners share one event name, so the limit counts registrations and not distinct events.
  // The last one allowed is number 4096.
  for (std::size_t i = 0; i < kMaxListenersPerWindow; ++i) {
    ASSERT_TRUE(f.run("event:listen", {{"event", "e"}, {"handler", i}}));
  }
  auto r = f.run("event:listen", {{"event", "e"}, {"handler", 0}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "too many listeners in window main");
  // The count is kept per window: a full "main" does not stop "other" from registering.
  EXPECT_TRUE(f.run(f.other, "event:listen", {{"event", "e"}, {"handler", 0}}));
}

}  // namespace
}  // namespace platform
