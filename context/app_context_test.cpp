#include "context/app_context.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "context/permissions.h"

namespace tarvelo {
namespace {

AppContext built() {
  auto context = build_app_context(embedded_page_store());
  // The error text is evaluated only when the expectation fails, so error() is not called on a
  // success.
  EXPECT_TRUE(context.has_value()) << context.error();
  return *std::move(context);
}

TEST(AppContext, PolicyIsTheExactTextOfSevenDirectives) {
  EXPECT_EQ(kContentSecurityPolicy.size(), 225u);
  EXPECT_EQ(kContentSecurityPolicy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc: "
            "http://ipc.localhost http://localhost:* http://127.0.0.1:*; object-src 'none'");
  EXPECT_EQ(built().config.csp, kContentSecurityPolicy);
}

TEST(AppContext, IdentityPackagingAndBridge) {
  const AppContext context = built();
  const platform::Config& config = context.config;
  EXPECT_EQ(config.product_name, "Tarvelo");
  EXPECT_EQ(config.main_binary_name, "Tarvelo");
  EXPECT_EQ(config.version, "0.9.37");
  EXPECT_EQ(config.identifier, "com.tarvelo.app");
  EXPECT_EQ(config.dev_url, "http://localhost:3000/");
  EXPECT_EQ(config.frontend_dist, "splash");
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(config.global_bridge);
  EXPECT_EQ(config.script_dialogs.title, "Tarvelo");
  EXPECT_EQ(config.script_dialogs.accept, "Aceptar");
  EXPECT_EQ(config.script_dialogs.cancel, "Cancelar");

  EXPECT_EQ(context.package.name, "Tarvelo");
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 9u);
  EXPECT_EQ(context.package.version.patch, 37u);
  EXPECT_TRUE(context.package.version.pre_release.empty());
  EXPECT_TRUE(context.package.version.build.empty());

  // Referenced where the platform keeps it, not copied.
  EXPECT_EQ(context.bridge_script.data(), platform::bridge_script().data());
  EXPECT_FALSE(context.bridge_script.empty());
}

TEST(AppContext, OneMaximisedMainWindowOnTheSplashPage) {
  const AppContext context = built();
  ASSERT_EQ(context.config.windows.size(), 1u);
  const platform::WindowConfig& window = context.config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Tarvelo");
  EXPECT_EQ(window.width, 1400);
  EXPECT_EQ(window.height, 900);
  EXPECT_EQ(window.min_size, (std::pair{1024, 700}));
  EXPECT_FALSE(window.max_size.has_value());
  EXPECT_TRUE(window.maximized);
  EXPECT_EQ(window.background_color, "#17181c");
  // The rest keeps the platform's defaults.
  const platform::WindowConfig defaults;
  EXPECT_EQ(window.visible, defaults.visible);
  EXPECT_EQ(window.resizable, defaults.resizable);
  EXPECT_EQ(window.decorations, defaults.decorations);
  EXPECT_EQ(window.fullscreen, defaults.fullscreen);
  EXPECT_EQ(window.focus, defaults.focus);
  EXPECT_EQ(window.zoom_hotkeys, defaults.zoom_hotkeys);
}

TEST(AppContext, WindowIconIsAmberOnDarkInReadOnlyData) {
  const platform::Icon icon = built().default_window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 x 32 pixels of 4 bytes each make 4096; the reads below depend on this size, so a mismatch
  // stops the test.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Two separate calls give the same address, which shows that the pixels are shared and not
  // copied for each icon.
  EXPECT_EQ(icon.rgba.data(), window_icon().rgba.data());
  const auto at = [&](int x, int y) {
    // Pixels are stored row by row, four bytes each: at(15, 16) starts at byte (16 * 32 + 15) * 4
    // = 2108.
    const std::uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Only the alpha byte is checked, as the colour of a fully transparent pixel does not show.
  EXPECT_EQ(at(0, 0)[3], 0) << "rounded corner";
  EXPECT_EQ(at(8, 16), (std::array<int, 4>{0x17, 0x18, 0x1c, 0xFF}));
  EXPECT_EQ(at(15, 16), (std::array<int, 4>{0xF2, 0xA9, 0x00, 0xFF})) << "the T";
  EXPECT_EQ(at(16, 3), (std::array<int, 4>{0xF2, 0xA9, 0x00, 0xFF})) << "the ring";
}

TEST(AppContext, CarriesThePermissionTablesAndThePageStore) {
  const AppContext context = built();
  auto tables = build_permission_tables();
  ASSERT_TRUE(tables.has_value()) << tables.error();
  EXPECT_TRUE(context.acl.has_app_manifest);
  // Only the number of entries is compared here, not what each one grants.
  EXPECT_EQ(context.acl.allowed.size(), tables->allowed.size());
  EXPECT_EQ(context.acl.manifests.size(), tables->manifests.size());

  ASSERT_TRUE(context.assets.get);
  EXPECT_EQ(context.assets.get("/index.html"), embedded_page_store().get("/index.html"));
  EXPECT_FALSE(context.assets.get("/nada").has_value());
  EXPECT_EQ(context.assets.page_hashes("/index.html").size(),
            embedded_page_store().page_hashes("/index.html").size());
}

// The context's policy served with the context's store: every load of the
// splash page gets nonces of its own, admitted by that load's policy only, and
// no inline script is admitted beyond the store's hashes.
TEST(AppContext, EachLoadOfTheSplashPageCarriesItsOwnStyleNonce) {
  const AppContext context = built();
  // The fixed seed gives the same numbers on every run, so a failure can be repeated.
  std::mt19937_64 random(42);
  // Holds the generator by reference, so the second load draws on from where the first stopped and
  // does not restart the sequence.
  const auto draw = [&] { return random(); };
  auto first = platform::serve_asset(context.assets, context.config.csp, "/index.html", draw);
  // "/" is expected to resolve to the same page, so both ways of asking for it are covered.
  auto second = platform::serve_asset(context.assets, context.config.csp, "/", draw);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(first->key, "/index.html");
  EXPECT_EQ(second->key, "/index.html");

  // The re delimiter is needed because the pattern itself contains a closing bracket followed by a
  // quote, which would end a plain raw string.
  const std::regex nonce_attribute(R"re(<style nonce="([0-9]+)">)re");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_search(first->body, a, nonce_attribute)) << first->body;
  ASSERT_TRUE(std::regex_search(second->body, b, nonce_attribute)) << second->body;
  EXPECT_NE(a[1].str(), b[1].str());
  EXPECT_NE(first->csp.find("'nonce-" + a[1].str() + "'"), std::string::npos) << first->csp;
  EXPECT_NE(second->csp.find("'nonce-" + b[1].str() + "'"), std::string::npos) << second->csp;
  EXPECT_EQ(first->csp.find("'nonce-" + b[1].str() + "'"), std::string::npos);
  EXPECT_EQ(first->body.find(platform::kStyleNoncePlaceholder), std::string::npos);

  // script-src keeps 'self' and gains only the store's hashes for the page.
  const std::string csp = first->csp;
  // Cuts out the text from script-src up to, but not including, the next semicolon; substr takes a
  // length, so the start is subtracted from the end.
  const auto script_src = csp.substr(
      csp.find("script-src"), csp.find(';', csp.find("script-src")) - csp.find("script-src"));
  // The hashes must follow in the store's order, with one space before each.
  std::string expected = "script-src 'self'";
  for (const platform::CspHash& hash : embedded_page_store().page_hashes("/index.html")) {
    expected += " " + hash.source;
  }
  EXPECT_EQ(script_src, expected);
  // Searched in this directive alone, because style-src does contain unsafe-inline.
  EXPECT_EQ(script_src.find("unsafe-inline"), std::string::npos);
}

}  // namespace
}  // namespace tarvelo
