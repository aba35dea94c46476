#include "tests/support/temp_dir.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "os/random.h"
#include "os/system.h"

namespace tarvelo::testing {

namespace fs = std::filesystem;

namespace {

fs::path make_fresh(std::string_view prefix) {
  std::error_code ec;
  // A name that exists already is drawn again; a few draws are plenty.
  for (int attempt = 0; attempt < 8; ++attempt) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(os::random_u64()));
    fs::path dir = os::temp_dir() / (std::string(prefix) + "-" + hex);
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, ec);
      return dir;
    }
  }
  ADD_FAILURE() << "no temporary folder under " << os::temp_dir() << ": " << ec.message();
  return {};
}

}  // namespace

TempDir::TempDir(std::string_view prefix) : path(make_fresh(prefix)) {}

TempDir::~TempDir() {
  if (path.empty())
    return;
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace tarvelo::testing
