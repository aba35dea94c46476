#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "os/text.h"

namespace {

// A path made from a std::string under mingw reads its bytes one by one
// ("ñ" would become two characters): UTF-8 goes through path_from_utf8.
TEST(WindowsPathUtf8, RoundTripsOutsideTheBmp) {
  const std::string utf8 =
      "C:\\Users\\Pe\xC3\xB1"
      "a\\\xC3\xA9\xF0\x9F\x98\x80.json";
  const auto path = os::path_from_utf8(utf8);
  EXPECT_EQ(path.native(), L"C:\\Users\\Pe\u00f1a\\\u00e9\U0001F600.json");
  EXPECT_EQ(os::path_to_utf8(path), utf8);
  EXPECT_EQ(os::path_text(path), utf8);
  EXPECT_NE(std::filesystem::path(utf8).native(), path.native());
}

TEST(WindowsPathUtf8, WhatIsNotTextBecomesReplacements) {
  // A lone surrogate is a valid Windows file name but no UTF-8.
  EXPECT_EQ(os::path_text(std::filesystem::path(std::wstring(L"a\xD800z"))), "a\xEF\xBF\xBDz");
  EXPECT_EQ(os::path_from_utf8("a\xFFz").native(), L"a\uFFFDz");
}

}  // namespace
