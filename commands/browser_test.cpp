#include "commands/browser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using testing::StandinEnv;

TEST(BrowserAddress, TrimsAndRefusesOtherSchemesAndCharacters) {
  EXPECT_EQ(check_browser_address(" \t https://x.test/a b?q=1&r=%20^ñ \n").value(),
            "https://x.test/a b?q=1&r=%20^ñ");
  EXPECT_EQ(check_browser_address("http://x").value(), "http://x");
  // U+0085 is the bytes C2 85, inside the refused range. The question mark after it keeps it away
  // from the end, where trimming could take it as whitespace.
  EXPECT_EQ(check_browser_address("https://x/\u0085?").error(), AddressRefusal::Characters);

  // The scheme is looked at before the characters, so a Characters case needs a valid lower-case
  // prefix. The NUL case gives its length, 17 (15 characters, the NUL and an "a"): without it the
  // string would end at the NUL and pass.
  struct Case {
    std::string url;
    AddressRefusal refusal;
  } const cases[] = {
      {"ftp://x.test/", AddressRefusal::Scheme},
      {"file:///etc/passwd", AddressRefusal::Scheme},
      {"HTTPS://x.test/", AddressRefusal::Scheme},
      {"Http://x.test/", AddressRefusal::Scheme},
      {"   ", AddressRefusal::Scheme},
      {"", AddressRefusal::Scheme},
      {"https:/x", AddressRefusal::Scheme},
      {"https://x.test/\" & calc", AddressRefusal::Characters},
      {"https://x.test/a\tb", AddressRefusal::Characters},
      {"https://x.test/a\nb", AddressRefusal::Characters},
      {"https://x.test/\x7f", AddressRefusal::Characters},
      {"https://x.test/\u0080", AddressRefusal::Characters},
      {"https://x.test/\u009f", AddressRefusal::Characters},
      {std::string("https://x.test/\0a", 17), AddressRefusal::Characters},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto checked = check_browser_address(c.url);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.refusal);
  }
  // U+00A0 is C2 A0, just past the refused C2 80 to C2 9F; U+00FF starts with another byte.
  EXPECT_TRUE(check_browser_address("https://x.test/\u00a0\u00ffz"));
}

TEST(BrowserLaunch, Rundll32FirstThenCmdWithTheLineVerbatim) {
  StandinEnv env;
  std::vector<os::LaunchOptions> started;
  // Entry n answers the n-th start, so it must be reset together with started, and a third start
  // would read past its end.
  std::vector<bool> succeed = {false, true};
  auto start = [&](const os::LaunchOptions& o) -> std::expected<void, std::string> {
    started.push_back(o);
    if (succeed[started.size() - 1])
      return {};
    return std::unexpected("No such file or directory");
  };
  EXPECT_TRUE(open_in_browser("  https://x.test/a b  ", start));
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].program, "rundll32");
  EXPECT_EQ(started[0].args,
            (std::vector<std::string>{"url.dll,FileProtocolHandler", "https://x.test/a b"}));
  EXPECT_FALSE(started[0].raw_command_line);
  EXPECT_FALSE(started[0].no_console_window);
  EXPECT_FALSE(started[0].working_dir);
  EXPECT_TRUE(started[0].env_additions.empty());
  EXPECT_EQ(started[1].program, "cmd");
  EXPECT_EQ(started[1].raw_command_line, "/C start \"\" \"https://x.test/a b\"");
  EXPECT_FALSE(started[1].no_console_window);
  auto log = testing::read_file(env.startup_log());
  EXPECT_NE(log.find("] abrir_en_navegador falló con rundll32: No such file or directory\n"),
            std::string::npos);
  // This word stands in the cmd failure text alone, so its absence shows that the second start
  // logged no failure.
  EXPECT_EQ(log.find("también"), std::string::npos);

  started.clear();
  succeed = {false, false};
  EXPECT_FALSE(open_in_browser("https://x.test/", start));
  EXPECT_EQ(started.size(), 2u);
  EXPECT_NE(testing::read_file(env.startup_log())
                .find("] abrir_en_navegador falló también con cmd: No such file"),
            std::string::npos);

  // cmd would put the environment's values into the address.
  started.clear();
  // cmd would succeed here if it were tried, so the false answer comes from the percent check.
  succeed = {false, true};
  EXPECT_FALSE(open_in_browser("https://x.test/?u=%USERNAME%", start));
  EXPECT_EQ(started.size(), 1u);
  EXPECT_NE(testing::read_file(env.startup_log())
                .find("] abrir_en_navegador no usa cmd: la dirección tiene \"%\" y cmd la "
                      "cambiaría\n"),
            std::string::npos);
}

TEST(BrowserLaunch, RefusalsAreLoggedAndStartNothing) {
  StandinEnv env;
  int starts = 0;
  auto start = [&](const os::LaunchOptions&) -> std::expected<void, std::string> {
    ++starts;
    return {};
  };
  // The scheme is refused before the newline is looked at, so this address takes the message that
  // quotes it.
  EXPECT_FALSE(open_in_browser(" ftp://x.test/\n[1] forjada ", start));
  EXPECT_FALSE(open_in_browser("https://x.test/\"secreto\"", start));
  EXPECT_EQ(starts, 0);
  auto log = testing::read_file(env.startup_log());
  // The refused address is logged, but it cannot begin a line of its own.
  EXPECT_NE(log.find("] abrir_en_navegador rechazado (esquema no permitido): "
                     "ftp://x.test/\\u000A[1] forjada\n"),
            std::string::npos);
  EXPECT_NE(log.find("] abrir_en_navegador rechazado (caracteres no válidos)\n"),
            std::string::npos);
  // The message for refused characters is fixed text and leaves the address out.
  EXPECT_EQ(log.find("secreto"), std::string::npos);
}

// On Windows the stand-in lies beside the test program, where the system looks first.
TEST(BrowserLaunch, StartsTheRundll32StandInWithTheTrimmedAddress) {
  StandinEnv env;
  env.add_standin("rundll32");
  EXPECT_EQ(abrir_en_navegador("  https://x.test/pedido 12?a=1&b=2 \n"), true);
  // The launch does not wait for the program, so its record has to be awaited.
  auto calls = env.await_calls("rundll32", 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"],
            nlohmann::json({"url.dll,FileProtocolHandler", "https://x.test/pedido 12?a=1&b=2"}));
}

}  // namespace
}  // namespace tarvelo
