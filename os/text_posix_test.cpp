#include <gtest/gtest.h>

#include "os/text.h"

namespace {

// POSIX paths are bytes: those that are not UTF-8 are kept, and only their text is lossy.
TEST(PathText, OddBytesBecomeReplacements) {
  EXPECT_EQ(os::path_text("/datos/caf\xC3\xA9/modo.json"), "/datos/caf\xC3\xA9/modo.json");
  EXPECT_EQ(os::path_text("/datos/\xFF/modo.json"), "/datos/\xEF\xBF\xBD/modo.json");
}

}  // namespace
