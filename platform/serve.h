// Pieces of own-page serving that tests and the backend share; serve_asset in
// platform.h is the whole algorithm.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The store keys asked for a request path, in order; the last is the splash page.
std::vector<std::string> asset_candidates(std::string_view request_path);

// `csp` with each source appended to its directive, the rest byte for byte.
std::string extend_csp(std::string_view csp,
                       const std::vector<std::string>& script_sources,
                       const std::vector<std::string>& style_sources);

}  // namespace platform
