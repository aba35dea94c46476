// The application context: the fixed description of the shell that the
// platform is started with. Every value is a constant of the program.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "context/product.h"
#include "pages/host_scripts.h"
#include "pages/page_store.h"
#include "platform/platform.h"

namespace tarvelo {

using AppContext = platform::Context;

inline constexpr std::string_view kMainWindowTitle = "Tarvelo";
// The words of the dialogs that pages open (confirm, alert, prompt).
inline constexpr std::string_view kDialogTitle = "Tarvelo";
inline constexpr std::string_view kDialogAccept = "Aceptar";
inline constexpr std::string_view kDialogCancel = "Cancelar";
inline constexpr std::string_view kFirstPage = kSplashPage;
inline constexpr int kMainWindowWidth = 1400;
inline constexpr int kMainWindowHeight = 900;
inline constexpr int kMainWindowMinWidth = 1024;
inline constexpr int kMainWindowMinHeight = 700;

// The policy of the page store's pages; the platform adds each page's script
// hashes and fresh style nonces when it serves one.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc: "
    "http://ipc.localhost http://localhost:* http://127.0.0.1:*; object-src 'none'";

inline constexpr std::string_view kDevUrl = "http://localhost:3000/";
inline constexpr std::string_view kPageFolder = "splash";
inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
    "icons/icon.icns", "icons/icon.ico",
};

// 32 x 32 RGBA pixels in read-only data: amber #F2A900 on #17181c.
inline constexpr int kWindowIconSize = 32;
platform::Icon window_icon();

// Takes the store into the context as its asset source. Fails only when a
// constant does not parse, which is a broken build.
std::expected<AppContext, std::string> build_app_context(PageStore store);

}  // namespace tarvelo
