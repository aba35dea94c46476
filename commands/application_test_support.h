// An application of the headless backend under the shell's identifier, so
// that its folders are the shell's, for the command bodies that take the
// application handle. One at a time; gone with the object.
#pragma once

#include <gtest/gtest.h>

#include "context/product.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

namespace tarvelo::testing {

class TestApplication {
 public:
  TestApplication() {
    platform::Context context;
    context.config.identifier = std::string(kAppIdentifier);
    context.config.windows = {platform::WindowConfig{}};
    context.package = {"Prueba", *platform::parse_semver("1.2.3")};
    auto built = platform::Builder().build(context);
    EXPECT_TRUE(built) << built.error();
    if (built)
      app_.emplace(*std::move(built));
  }
  ~TestApplication() { platform::headless::reset(); }
  TestApplication(const TestApplication&) = delete;
  TestApplication& operator=(const TestApplication&) = delete;

  bool built() const { return app_.has_value(); }
  platform::AppHandle handle() const { return app_->handle(); }

 private:
  std::optional<platform::App> app_;
};

}  // namespace tarvelo::testing
