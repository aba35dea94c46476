#include <gtest/gtest.h>

#include "os/expected.h"

namespace {

std::expected<int, std::string> parsed(std::expected<int, std::string> port) {
  if (!port)
    return os::with_context("puerto inválido: {}", port);
  return *port + 1;
}

std::expected<void, std::string> stored(std::expected<int, std::string> port) {
  if (!port)
    return os::with_context("no se guardó: {}", port);
  return {};
}

TEST(WithContext, PutsTheMessageIntoItsPlace) {
  EXPECT_EQ(parsed(3000).value(), 3001);
  EXPECT_EQ(parsed(std::unexpected("fuera de rango")).error(), "puerto inválido: fuera de rango");
  EXPECT_EQ(stored(std::unexpected("")).error(), "no se guardó: ");
  const std::expected<void, std::string> none = std::unexpected("sin datos");
  EXPECT_EQ(os::with_context("{}", none).error(), "sin datos");
}

}  // namespace
