// The build step's side of the page store: the hashes it wrote, checked with
// the digest API; the generator itself on pages of the test's own; and a
// stream larger than the pages, made with the encoder. These need the brotli
// encoder and OpenSSL, which the Windows build does not have.
#include "pages/page_store.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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
