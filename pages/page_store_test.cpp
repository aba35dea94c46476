// The page store as the program carries it: every file of the page folder
// under its exact key, decompressed by the store's own decoder, and what the
// pages keep for the policy and the host. Portable: the Windows build runs
// these on its own decoder and tables.
#include "pages/page_store.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/text.h"
#include "tests/support/files.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

const fs::path kPageDir = os::path_from_utf8(TARVELO_SOURCE_DIR) / "pages" / "splash";

std::string key_of(const fs::path& file) {
  return "/" + os::path_to_utf8(file.filename());
}

using testing::read_file;

TEST(PageStore, HoldsEveryFileOfThePageFolderUnderItsExactKey) {
  const PageStore& store = embedded_page_store();
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(kPageDir)) {
    files.insert(key_of(entry.path()));
  }
  std::set<std::string> keys;
  for (const PageAsset& asset : store.assets)
    keys.insert(std::string(asset.key));
  EXPECT_EQ(keys, files);
  EXPECT_EQ(keys, (std::set<std::string>{"/conectando.html", "/direccion.js", "/index.html",
                                         "/modo.html", "/modo.js", "/recuperar.html"}));

  // The fallbacks are the platform's; the store itself matches keys exactly.
  for (const char* key :
       {"/INDEX.html", "/Index.html", "index.html", "/index.html/", "/index.htm", "/index.html?x",
        " /index.html", "/modo.JS", "/modo", "/", "", "/nada/x"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(store.get(key), std::nullopt);
  }
}

TEST(PageStore, ServesEachFileWithTheNoncePlaceholderInEveryStyleElement) {
  const PageStore& store = embedded_page_store();
  const std::string nonce = "nonce=\"" + std::string(platform::kStyleNoncePlaceholder) + "\"";
  const std::regex style_tag(R"(<style(?=[\s>]))", std::regex::icase);
  for (const auto& entry : fs::directory_iterator(kPageDir)) {
    const std::string key = key_of(entry.path());
    SCOPED_TRACE(key);
    const std::string source = read_file(entry.path());
    std::string expected = source;
    if (key.ends_with(".html")) {
      expected = std::regex_replace(source, style_tag, "<style " + nonce);
      EXPECT_NE(expected, source) << "every page has a style element";
    }
    const auto served = store.get(key);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(*served, expected);
    // Twice the same: nothing is consumed or cached between calls.
    EXPECT_EQ(store.get(key), served);
  }
}

// Starts from a real stream that is first shown to be good, so the variants made from it are
// refused for their damage alone.
TEST(PageStore, StreamThatDoesNotDecompressAnswersNothing) {
  const PageStore& store = embedded_page_store();
  const auto& asset = store.assets.front();
  const std::vector<std::uint8_t> whole(asset.stream.begin(), asset.stream.end());
  ASSERT_EQ(decompress_stream(whole), store.get(asset.key));

  // The extra byte is still unread when the decoder has finished, and decompress_stream refuses a
  // stream with input left over.
  std::vector<std::uint8_t> longer = whole;
  longer.push_back(0x00);
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},                                                                          // nothing at all
      std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2),  // cut short
      std::vector<std::uint8_t>(whole.begin(), whole.end() - 1),                   // last byte gone
      longer,                                            // bytes after the stream
      {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},  // not brotli
  };
  for (std::size_t n = 0; n < bad.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(decompress_stream(bad[n]), std::nullopt);
  }

  // Through the store: a corrupt entry answers exactly like a missing key.
  const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + whole.size() / 2);
  // The asset only points at the bytes of `cut`, so that vector has to outlive the store built on
  // it.
  const PageAsset broken[] = {{"/roto.html", cut}};
  const PageStore store_with_broken{broken, {}, {}};
  EXPECT_EQ(store_with_broken.get("/roto.html"), std::nullopt);
}

TEST(PageStore, NoAssetHoldsAnInlineHandlerOrStyleAttribute) {
  const PageStore& store = embedded_page_store();
  // Also inside scripts: markup that a script writes is held to the same rule.
  const std::regex attribute(R"(<[a-zA-Z][^<>]*\s(on[a-zA-Z]+|style)\s*=)", std::regex::icase);
  const std::regex script_nonce(R"(<script\b[^>]*\bnonce)", std::regex::icase);
  for (const PageAsset& asset : store.assets) {
    SCOPED_TRACE(asset.key);
    const auto text = store.get(asset.key);
    ASSERT_TRUE(text.has_value());
    std::smatch match;
    EXPECT_FALSE(std::regex_search(*text, match, attribute)) << match.str();
    EXPECT_FALSE(std::regex_search(*text, script_nonce));
    // Both names are ways for a script to write inline styles or handlers without any markup,
    // which the pattern above would not see.
    EXPECT_EQ(text->find("setAttribute"), std::string::npos);
    EXPECT_EQ(text->find("cssText"), std::string::npos);
  }
}

// The names that the host's scripts look for in whatever page the window shows.
TEST(PageStore, PagesKeepTheStatusNamesTheHostRelies) {
  const PageStore& store = embedded_page_store();
  struct Row {
    const char* key;
    bool status, estado_general, spinner, styles_error;
  };
  const Row rows[] = {
      {"/index.html", true, false, true, true},
      {"/modo.html", false, true, false, false},
      {"/conectando.html", true, false, true, false},
      {"/recuperar.html", false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    const std::string page = *store.get(row.key);
    EXPECT_EQ(page.find("id=\"status\"") != std::string::npos, row.status);
    EXPECT_EQ(page.find("id=\"estadoGeneral\"") != std::string::npos, row.estado_general);
    EXPECT_EQ(page.find("class=\"spinner\"") != std::string::npos, row.spinner);
    EXPECT_EQ(page.find(".status.error") != std::string::npos, row.styles_error);
  }
  const std::string splash = *store.get("/index.html");
  EXPECT_NE(splash.find(">Iniciando el sistema…</div>"), std::string::npos);
  EXPECT_NE(splash.find("background: " + std::string(kSplashBackground) + ";"), std::string::npos);
}

TEST(PageStore, AssetSourceAnswersFromTheStore) {
  const platform::AssetSource source = asset_source(embedded_page_store());
  EXPECT_EQ(source.get("/index.html"), embedded_page_store().get("/index.html"));
  EXPECT_EQ(source.get("/Index.html"), std::nullopt);
  const auto served = source.page_hashes("/conectando.html");
  const auto stored = embedded_page_store().page_hashes("/conectando.html");
  EXPECT_FALSE(stored.empty());
  EXPECT_TRUE(std::ranges::equal(served, stored, {}, &platform::CspHash::source,
                                 &platform::CspHash::source));
}

}  // namespace
}  // namespace tarvelo
