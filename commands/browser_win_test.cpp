// The command lines that rundll32 and cmd receive on Windows. Both are
// stand-ins beside this test program, where Windows looks before its own
// folders, so no test opens a browser: Wine's rundll32 and start would.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/browser.h"
#include "os/system.h"
#include "os/text.h"
#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using testing::StandinEnv;

fs::path beside_this_program(const std::string& name) {
  return os::current_exe()->parent_path() / name;
}

// rundll32 hands what follows "url.dll,FileProtocolHandler " to the handler
// as it stands, so an address is quoted only when it holds a blank.
TEST(BrowserLaunchWin, Rundll32GetsTheAddressAsOneArgument) {
  StandinEnv env;
  struct Case {
    std::string url, line, address;
  } const cases[] = {
      {"  https://x.test/pedido 12?a=1&b=2 \n",
       "url.dll,FileProtocolHandler \"https://x.test/pedido 12?a=1&b=2\"",
       "https://x.test/pedido 12?a=1&b=2"},
      {"https://x.test/a?b=1&c=%20^|<>",
       "url.dll,FileProtocolHandler https://x.test/a?b=1&c=%20^|<>",
       "https://x.test/a?b=1&c=%20^|<>"},
      {"https://x.test/ñandú/\U0001F600",
       "url.dll,FileProtocolHandler https://x.test/ñandú/\U0001F600",
       "https://x.test/ñandú/\U0001F600"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].url);
    ASSERT_EQ(abrir_en_navegador(cases[i].url), true);
    auto calls = env.await_calls("rundll32", i + 1);
    ASSERT_EQ(calls.size(), i + 1);
    EXPECT_EQ(calls[i]["line"], cases[i].line);
    EXPECT_EQ(calls[i]["args"], nlohmann::json({"url.dll,FileProtocolHandler", cases[i].address}));
    EXPECT_EQ(os::path_from_utf8(calls[i]["exe"].get<std::string>()),
              beside_this_program("rundll32.exe"));
  }
}

// The fallback's line reaches cmd as written: the quotes stay, so cmd reads
// the address as one word and its & as text.
TEST(BrowserLaunchWin, CmdGetsItsLineVerbatimWhenRundll32CannotStart) {
  StandinEnv env;
  auto start = [](const os::LaunchOptions& o) -> std::expected<void, std::string> {
    if (o.program == "rundll32")
      return std::unexpected("El sistema no puede encontrar el archivo especificado.");
    return os::launch_detached(o);
  };
  EXPECT_TRUE(open_in_browser(" https://x.test/a b?c=1&d=2 ", start));
  auto calls = env.await_calls("cmd", 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["line"], "/C start \"\" \"https://x.test/a b?c=1&d=2\"");
  EXPECT_EQ(os::path_from_utf8(calls[0]["exe"].get<std::string>()), beside_this_program("cmd.exe"));
  EXPECT_NE(testing::read_file(env.startup_log())
                .find("] abrir_en_navegador falló con rundll32: El sistema no puede encontrar el "
                      "archivo especificado.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarvelo
