/*
 * Checks that random bytes cover the whole range and that the clock is plausible.
 */
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "os/random.h"
#include "os/system.h"

namespace {

TEST(Random, FillsEveryByteAndDiffers) {
  std::vector<std::uint8_t> a(100000, 0), b(100000, 0);
  os::random_bytes(a);
  os::random_bytes(b);
  EXPECT_NE(a, b);
  std::set<std::uint8_t> values(a.begin(), a.end());
  // Among 100000 bytes each value is expected about 390 times.
  EXPECT_EQ(values.size(), 256u);
  EXPECT_NE(os::random_u64(), os::random_u64());
}

TEST(Clock, UnixMillisIsNow) {
  auto t = os::unix_millis();
  EXPECT_GT(t, 1'600'000'000'000ull);
}

}  // namespace
