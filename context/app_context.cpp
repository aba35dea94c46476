#include "context/app_context.h"

#include "context/permissions.h"
#include "os/expected.h"
#include "os/text.h"
#include "url/url.h"

namespace tarvelo {

namespace {

platform::WindowConfig main_window() {
  platform::WindowConfig window;
  window.label = std::string(kMainWindowLabel);
  window.url = std::string(kFirstPage);
  window.title = std::string(kMainWindowTitle);
  window.width = kMainWindowWidth;
  window.height = kMainWindowHeight;
  window.min_size = std::pair{kMainWindowMinWidth, kMainWindowMinHeight};
  window.maximized = true;
  window.background_color = std::string(kSplashBackground);
  return window;
}

platform::Config configuration() {
  platform::Config config;
  config.product_name = std::string(kProductName);
  config.main_binary_name = std::string(kMainBinaryName);
  config.version = std::string(kAppVersion);
  config.identifier = std::string(kAppIdentifier);
  config.windows = {main_window()};
  config.csp = std::string(kContentSecurityPolicy);
  config.dev_url = std::string(kDevUrl);
  config.frontend_dist = std::string(kPageFolder);
  config.bundle_icons.assign(kBundleIcons.begin(), kBundleIcons.end());
  config.global_bridge = true;
  config.script_dialogs = {std::string(kDialogTitle), std::string(kDialogAccept),
                           std::string(kDialogCancel)};
  return config;
}

}  // namespace

std::expected<AppContext, std::string> build_app_context(PageStore store) {
  auto version = platform::parse_semver(kAppVersion);
  if (!version)
    return std::unexpected(os::fill("versión inválida {}: {}", kAppVersion, version.error()));
  if (auto dev_url = url::parse(kDevUrl); !dev_url)
    return std::unexpected(
        os::fill("dirección de desarrollo inválida {}: {}", kDevUrl, dev_url.error()));
  auto acl = build_permission_tables();
  if (!acl)
    return os::with_context("tablas de permisos inválidas: {}", acl);

  AppContext context;
  context.config = configuration();
  context.package = {std::string(kProductName), *std::move(version)};
  context.default_window_icon = window_icon();
  context.acl = *std::move(acl);
  context.assets = asset_source(store);
  context.bridge_script = platform::bridge_script();
  return context;
}

}  // namespace tarvelo
