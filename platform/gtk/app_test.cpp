/*
 * Runs gl_compositing_off against made-up device folders and environments, so the result does not
 * depend on the GPU or the variables of the machine running it. The single test builds four
 * folders under a temporary directory, then walks a table that pairs a folder and a set of
 * variables with the expected answer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/gtk/backend.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// GL compositing goes off only where GL can be nothing but software, and
// WebKit's own switches always win.
TEST(GlCompositing, GoesOffOnlyWhereGlIsSoftwareOnly) {
  const tarvelo::testing::TempDir temp("tarvelo-gl");
  const fs::path& root = temp.path;
  const fs::path none = root / "none", render = root / "render", card = root / "card",
                 nvidia = root / "nvidia";
  fs::create_directories(none);
  fs::create_directories(render / "dri");
  // An empty file is enough, since the check looks at names and never opens a device.
  std::ofstream(render / "dri" / "renderD128");
  fs::create_directories(card / "dri");
  std::ofstream(card / "dri" / "card0");
  fs::create_directories(nvidia);
  std::ofstream(nvidia / "nvidiactl");

  using Env = std::map<std::string, std::string, std::less<>>;
  // The rows for WebKit's switches use the folder without a GPU, where the answer would otherwise
  // be true; the software rows use the render node, where it would be false. Each result can thus
  // come only from the variable.
  const struct {
    const char* name;
    Env env;
    fs::path dev;
    bool off;
  } cases[] = {
      {"no GPU device", {}, none, true},
      {"a display card without a render node", {}, card, true},
      {"a render node", {}, render, false},
      {"NVIDIA's own driver", {}, nvidia, false},
      {"Mesa told to use software", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, render, true},
      {"Mesa told not to", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, render, false},
      {"a software Gallium driver", {{"GALLIUM_DRIVER", "llvmpipe"}}, render, true},
      {"WebKit's switch off", {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, none, false},
      {"WebKit's switch on", {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = [&c](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end())
        return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(gl_compositing_off(env, c.dev), c.off);
  }
}

}  // namespace
}  // namespace platform
