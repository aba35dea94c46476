#include "pages/page_store.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

const fs::path kPageDir = fs::path(TARVELO_SOURCE_DIR) / "pages" / "splash";

using testing::read_file;

// Computed here with the digest API directly, independent of the build step.
std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[128];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// The text of every inline script element (one without src), as the policy hashes it.
std::vector<std::string> inline_scripts(const std::string& page) {
  std::vector<std::string> out;
  const std::regex open(R"(<script\b([^>]*)>)", std::regex::icase);
  for (auto it = std::sregex_iterator(page.begin(), page.end(), open); it != std::sregex_iterator();
       ++it) {
    const std::size_t body = it->position() + it->length();
    const std::size_t close = page.find("</script>", body);
    EXPECT_NE(close, std::string::npos);
    if (std::regex_search((*it)[1].str(), std::regex(R"(\bsrc\s*=)", std::regex::icase)))
      continue;
    out.push_back(page.substr(body, close - body));
  }
  return out;
}

std::vector<std::string> sources(const std::vector<platform::CspHash>& hashes) {
  std::vector<std::string> out;
  for (const auto& h : hashes) {
    EXPECT_EQ(h.kind, platform::CspHash::Kind::Script);
    out.push_back(h.source);
  }
  return out;
}

const std::vector<std::string> kPages = {"/conectando.html", "/index.html", "/modo.html",
                                         "/recuperar.html"};

TEST(PageStore, HoldsEveryFileOfThePageFolderUnderItsExactKey) {
  const PageStore& store = embedded_page_store();
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(kPageDir)) {
    files.insert("/" + entry.path().filename().string());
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
    const std::string key = "/" + entry.path().filename().string();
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

TEST(PageStore, StreamThatDoesNotDecompressAnswersNothing) {
  const PageStore& store = embedded_page_store();
  const auto& asset = store.assets.front();
  const std::vector<std::uint8_t> whole(asset.stream.begin(), asset.stream.end());
  ASSERT_EQ(decompress_stream(whole), store.get(asset.key));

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
  const PageAsset broken[] = {{"/roto.html", cut}};
  const PageStore store_with_broken{broken, {}, {}};
  EXPECT_EQ(store_with_broken.get("/roto.html"), std::nullopt);
}

TEST(PageStore, StreamLargerThanOneDecoderRoundComesOutWhole) {
  std::string plain;
  std::uint32_t x = 12345;
  for (int n = 0; n < 300000; ++n) {
    x = x * 1103515245 + 12345;
    plain += static_cast<char>('a' + (x >> 16) % 26);
  }
  std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = stream.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    stream.data()));
  stream.resize(size);
  EXPECT_EQ(decompress_stream(stream), plain);
}

TEST(PageStore, HashesAdmitExactlyTheStoredScriptsGlobalFirst) {
  const PageStore& store = embedded_page_store();
  const auto direccion_js = store.get("/direccion.js");
  const auto modo_js = store.get("/modo.js");
  ASSERT_TRUE(direccion_js.has_value());
  ASSERT_TRUE(modo_js.has_value());
  const std::vector<std::string> global = {sha256_source(*direccion_js), sha256_source(*modo_js)};
  EXPECT_EQ(sources(store.page_hashes("/modo.js")), global);
  EXPECT_EQ(sources(store.page_hashes("/nada.html")), global);
  EXPECT_EQ(sources(store.page_hashes("/INDEX.html")), global);

  const std::map<std::string, std::size_t> inline_count = {
      {"/conectando.html", 1}, {"/index.html", 1}, {"/modo.html", 0}, {"/recuperar.html", 1}};
  for (const std::string& key : kPages) {
    SCOPED_TRACE(key);
    const auto page = store.get(key);
    ASSERT_TRUE(page.has_value());
    std::vector<std::string> expected = global;
    for (const std::string& script : inline_scripts(*page)) {
      expected.push_back(sha256_source(script));
    }
    EXPECT_EQ(expected.size(), global.size() + inline_count.at(key));
    const auto got = sources(store.page_hashes(key));
    EXPECT_EQ(got, expected);
    for (const std::string& source : got) {
      EXPECT_EQ(source.size(), 53u);
      EXPECT_TRUE(std::regex_match(source, std::regex("'sha256-[A-Za-z0-9+/]{43}='")));
    }
  }
  EXPECT_NE(store.get("/modo.html")->find("<script src=\"modo.js\" defer></script>"),
            std::string::npos);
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
  EXPECT_EQ(sources(source.page_hashes("/conectando.html")),
            sources(embedded_page_store().page_hashes("/conectando.html")));
}

// ---------------------------------------------------------------------------
// The build step on pages of the test's own

class Pagegen : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "pages"); }

  // Runs the tool over one page; answers its exit status.
  int run(const std::string& page) {
    const fs::path file = dir_ / "pages" / "p.html";
    std::ofstream(file, std::ios::binary) << page;
    const std::string command = std::string("'") + TARVELO_PAGEGEN_PATH + "' '" +
                                (dir_ / "out.cpp").string() + "' '" + (dir_ / "pages").string() +
                                "' '" + file.string() + "' 2>'" + (dir_ / "err").string() + "'";
    return std::system(command.c_str());
  }
  std::string output() { return read_file(dir_ / "out.cpp"); }

  testing::TempDir temp_{"pagegen-test"};
  const fs::path& dir_ = temp_.path;
};

TEST_F(Pagegen, RefusesWhatThePolicyWouldSilentlyBreak) {
  const char* refused[] = {
      "<button onclick=\"go()\">x</button>",
      "<BODY ONLOAD='go()'>",
      "<img src=x onerror=go()>",
      "<div\n  class=\"a\"\n  onmouseover = \"go()\">",
      "<div style=\"color:red\">x</div>",
      "<script nonce=\"abc\">go()</script>",
      "<style nonce=\"abc\">a{}</style>",
      "<script>go()",
  };
  for (const char* page : refused) {
    SCOPED_TRACE(page);
    // Tables from an earlier good run must not outlive a refused page.
    std::ofstream(dir_ / "out.cpp") << "stale";
    EXPECT_NE(run(page), 0);
    EXPECT_FALSE(fs::exists(dir_ / "out.cpp"));
    EXPECT_NE(read_file(dir_ / "err").find("p.html:"), std::string::npos)
        << read_file(dir_ / "err");
  }
}

TEST_F(Pagegen, ReadsMarkupNotText) {
  // Handler-like text in a comment, a script body, an attribute value or plain
  // text is no attribute.
  const std::string page =
      "<!-- <b onclick=x> -->\n"
      "<p title=\"a onclick=b\">onload=c</p>\n"
      "<style>a { color: red }</style>\n"
      "<script>document.body.onclick = () => \"<i onclick=x>\";</script>\n";
  ASSERT_EQ(run(page), 0) << read_file(dir_ / "err");
  const std::string out = output();
  EXPECT_NE(out.find(sha256_source("document.body.onclick = () => \"<i onclick=x>\";")),
            std::string::npos);
  EXPECT_NE(out.find("\"/p.html\""), std::string::npos);
}

}  // namespace
}  // namespace tarvelo
