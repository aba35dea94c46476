/*
 * Exercises the settings code at two levels: literal texts go straight to the parsers and
 * formatters, while StandinEnv supplies folders for the cases that need real files. Tables run
 * many inputs through one body, and SCOPED_TRACE names the input that failed. The secrets cases
 * compare the returned record with the stored text, so a difference between the two shows up.
 * Messages are matched literally, so rewording one in the code means changing it here too.
 */
#include <regex>

#include <gtest/gtest.h>

#include "server/settings.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::HasError;
using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;
using namespace testing;

// Only quoted in messages: parse_postgres_config does not open it, so it need not exist.
const fs::path kFile = "/pd/Tarvelo/postgres.json";

// The second row gathers what is tolerated: two byte order marks, an unlisted `host`, trailing
// white space, a user with spaces around it and a password of one space. The values come back
// untrimmed.
TEST(PostgresConfig, CompleteRecordsAreReadAsStored) {
  struct Case {
    std::string text;
    PostgresConfig expected;
  } cases[] = {
      {R"({"user":"tarvelo","password":"x","database":"pos","port":5432})",
       {"tarvelo", "x", "pos", 5432}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"user\":\" u \",\"password\":\" \",\"database\":\"d\",\"port\":1,"
       "\"host\":\"10.0.0.9\"}  \n",
       {" u ", " ", "d", 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_postgres_config(c.text, kFile);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->user, c.expected.user);
    EXPECT_EQ(r->password, c.expected.password);
    EXPECT_EQ(r->database, c.expected.database);
    EXPECT_EQ(r->port, c.expected.port);
  }
}

// The first four rows are well formed but hold a blank value or port 0; the rest fail on type,
// range, a missing or repeated field, trailing text, or not being an object at all.
TEST(PostgresConfig, InvalidAndIncompleteRecordsAreRefusedWithThePath) {
  const std::string invalid = "Configuración PostgreSQL inválida en /pd/Tarvelo/postgres.json: ";
  const std::string incomplete = "Configuración PostgreSQL incompleta en /pd/Tarvelo/postgres.json";
  struct Case {
    std::string text;
    std::string expected;  // whole message, or a prefix ending in ": "
  } cases[] = {
      {R"({"user":"  ","password":"x","database":"d","port":1})", incomplete},
      {R"({"user":"u","password":"","database":"d","port":1})", incomplete},
      {R"({"user":"u","password":"x","database":"\t","port":1})", incomplete},
      {R"({"user":"u","password":"x","database":"d","port":0})", incomplete},
      {R"({"user":"u","password":"x","database":"d","port":"5432"})", invalid},
      {R"({"user":"u","password":"x","database":"d","port":70000})", invalid},
      {R"({"user":"u","password":"x","database":"d","port":-1})", invalid},
      {R"({"user":"u","password":"x","database":"d"})", invalid},
      {R"({"user":"u","user":"v","password":"x","database":"d","port":1})", invalid},
      {R"({"user":"u","password":"x","database":"d","port":1} x)", invalid},
      {R"([1])", invalid},
      {"", invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_postgres_config(c.text, kFile);
    ASSERT_FALSE(r);
    // The reason after the prefix is the reader's own, so only its presence is checked. The
    // incomplete message has no variable part and is compared whole.
    if (c.expected == invalid) {
      EXPECT_TRUE(r.error().starts_with(invalid)) << r.error();
      EXPECT_GT(r.error().size(), invalid.size()) << "the reader's text follows";
    } else {
      EXPECT_THAT(r, HasError(c.expected));
    }
  }
}

// One home goes through the stages in turn: no variable, no file, a file in the wrong encoding, a
// good file.
TEST(PostgresConfig, FileComesFromProgramDataAndNeedsUtf8) {
  StandinEnv home{Standins::all};
  home.unset("PROGRAMDATA");
  auto none = read_postgres_config();
  EXPECT_THAT(none, HasError("Windows no informó PROGRAMDATA"));

  home.set("PROGRAMDATA", home.root() / "programdata");
  const std::string missing =
      "PostgreSQL no está configurado. Reinstalá Tarvelo como administrador.";
  EXPECT_THAT(read_postgres_config(), HasError(missing));
  // A lone 0xE9 is é in Latin-1 but not valid UTF-8. It gets the same answer as a missing file,
  // not the `inválida` one, because the encoding is tested before parsing.
  write_file(home.tarvelo_programdata() / "postgres.json",
             "{\"user\":\"u\",\"password\":\"\xE9\",\"database\":\"d\",\"port\":1}");
  EXPECT_THAT(read_postgres_config(), HasError(missing));

  write_file(home.tarvelo_programdata() / "postgres.json",
             R"({"user":"u","password":"p","database":"d","port":5433})");
  auto ok = read_postgres_config();
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->config.port, 5433);
  EXPECT_EQ(ok->programdata_dir, home.tarvelo_programdata());
}

TEST(Secrets, HexForms) {
  // 0x00 and 0x0f would come out short if a leading zero were lost.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0x10, 0xab, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000f10abff");
  EXPECT_EQ(hex_encode({}), "");
  const std::regex hex("[0-9a-f]*");
  // The two sizes in real use: the site identity and the keys.
  for (std::size_t n : {16u, 48u}) {
    auto s = random_hex_secret(n);
    EXPECT_EQ(s.size(), 2 * n);
    EXPECT_TRUE(std::regex_match(s, hex)) << s;
  }
  // Two equal draws of 16 random bytes are practically impossible, so a match would mean a source
  // that repeats itself.
  EXPECT_NE(random_hex_secret(16), random_hex_secret(16));
}

// Pins the indentation, the field order and the absence of a final newline; the first value shows
// a quote being escaped.
TEST(Secrets, WrittenFormIsExact) {
  auto text = secrets_to_json({"a\"b", "c", "d"});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"jwt_secret\": \"a\\\"b\",\n  \"platform_admin_secret\": \"c\",\n"
            "  \"hybrid_site_id\": \"d\"\n}");
  EXPECT_FALSE(secrets_to_json({"a", "b", std::nullopt}));
}

class SecretsFile : public ::testing::Test {
 protected:
  fs::path file() const { return home_.appdata() / "secrets.json"; }
  // The dot after the file name keeps the live secrets.json out of the list. Directory order is
  // unspecified, so index the result only once its size is known to be one.
  std::vector<std::string> asides() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(home_.appdata())) {
      auto name = e.path().filename().string();
      if (name.starts_with("secrets.json.") && name.ends_with(".bad"))
        out.push_back(name);
    }
    return out;
  }
  StandinEnv home_{Standins::all};
};

TEST_F(SecretsFile, CreatedOnceAndThenKept) {
  auto first = load_or_create_secrets(home_.appdata());
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->jwt_secret.size(), 96u);
  EXPECT_EQ(first->platform_admin_secret.size(), 96u);
  ASSERT_TRUE(first->hybrid_site_id);
  EXPECT_EQ(first->hybrid_site_id->size(), 32u);
  EXPECT_EQ(read_file(file()), *secrets_to_json(*first));
  EXPECT_TRUE(asides().empty());

  // An unchanged write time shows that a complete record is returned without going through store
  // again.
  auto before = fs::last_write_time(file());
  auto second = load_or_create_secrets(home_.appdata());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->jwt_secret, first->jwt_secret);
  EXPECT_EQ(second->platform_admin_secret, first->platform_admin_secret);
  EXPECT_EQ(second->hybrid_site_id, first->hybrid_site_id);
  EXPECT_EQ(fs::last_write_time(file()), before);
}

TEST_F(SecretsFile, MissingSiteIdentityIsAddedAndTheKeysKept) {
  // The two forms of absence: no member at all, and an explicit null.
  for (std::string site : {"", ",\"hybrid_site_id\":null"}) {
    SCOPED_TRACE(site);
    write_file(file(),
               "{\"jwt_secret\":\"j\",\"platform_admin_secret\":\"p\",\"otra\":1" + site + "}");
    auto r = load_or_create_secrets(home_.appdata());
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->jwt_secret, "j");
    EXPECT_EQ(r->platform_admin_secret, "p");
    ASSERT_TRUE(r->hybrid_site_id);
    EXPECT_EQ(r->hybrid_site_id->size(), 32u);
    // Equality with the written form also shows that the unlisted `otra` is gone after the
    // rewrite.
    EXPECT_EQ(read_file(file()), *secrets_to_json(*r));
  }
  // An empty identity is an identity: used as it stands, nothing written.
  const std::string empty_id =
      R"({"jwt_secret":"short","platform_admin_secret":"no hex","hybrid_site_id":""})";
  write_file(file(), empty_id);
  auto r = load_or_create_secrets(home_.appdata());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hybrid_site_id, "");
  EXPECT_EQ(r->jwt_secret, "short");
  EXPECT_EQ(read_file(file()), empty_id);
}

TEST_F(SecretsFile, UnreadableFilesAreSetAsideBeforeNewSecrets) {
  const std::string old_text =
      R"({"jwt_secret":"j","platform_admin_secret":"p","hybrid_site_id":"sitio"})";
  // In turn: a byte order mark before a good record, a missing key, text after the record, and no
  // JSON at all. The first is refused here though the PostgreSQL reader would skip the mark.
  const std::string broken[] = {"\xEF\xBB\xBF" + old_text, "{\"jwt_secret\":\"j\"}",
                                old_text + " extra", "no es json"};
  for (const auto& text : broken) {
    SCOPED_TRACE(text);
    // Clears the copy from the previous round, so the count of one below belongs to this round.
    for (auto& name : asides())
      fs::remove(home_.appdata() / name);
    write_file(file(), text);
    auto r = load_or_create_secrets(home_.appdata());
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->jwt_secret.size(), 96u);
    EXPECT_EQ(read_file(file()), *secrets_to_json(*r));
    auto kept = asides();
    ASSERT_EQ(kept.size(), 1u);
    // The copy keeps the exact old bytes, including any site identity in them.
    EXPECT_EQ(read_file(home_.appdata() / kept[0]), text);
  }
  auto log = home_.log();
  ASSERT_FALSE(log.empty());
  // The set-aside line comes after any line about access, so it is the last one.
  EXPECT_TRUE(log.back().starts_with("secrets.json ilegible: se guardó aparte como "));
}

// With no folder the read fails, there is nothing to set aside, and the write is the step that
// reports.
TEST_F(SecretsFile, AFailedWriteIsReported) {
  auto r = load_or_create_secrets(home_.root() / "no-such-folder");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("No se pudo persistir secrets.json: ")) << r.error();
  EXPECT_GT(r.error().size(), std::string("No se pudo persistir secrets.json: ").size());
}

}  // namespace
}  // namespace tarvelo
