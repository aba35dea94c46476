// secrets.json's mode: its owner's alone.
#include <gtest/gtest.h>

#include "server/settings.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;
using namespace testing;

class SecretsFilePosix : public ::testing::Test {
 protected:
  fs::path file() const { return home_.appdata() / "secrets.json"; }
  StandinEnv home_{Standins::all};
};

// Covers both paths that write the file, creating it and adding the identity, since each goes
// through store.
TEST_F(SecretsFilePosix, CreatedOwnerOnly) {
  ASSERT_THAT(load_or_create_secrets(home_.appdata()), IsOk());
  EXPECT_EQ(mode_of(file()), 0600u);
  // Completed with a site identity: still owner-only.
  write_file(file(), R"({"jwt_secret":"j","platform_admin_secret":"p"})");
  // Sets the starting mode explicitly, whatever write_file left, so the narrowing step has nothing
  // to do and the final check is about the rewrite.
  fs::permissions(file(), fs::perms(0600));
  ASSERT_THAT(load_or_create_secrets(home_.appdata()), IsOk());
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(SecretsFilePosix, AFileOthersCanReadIsMadeOwnerOnlyWithOneLine) {
  const std::string text =
      R"({"jwt_secret":"j","platform_admin_secret":"p","hybrid_site_id":"sitio"})";
  // Read access for group and others, for group alone, for others alone, and read-write for group.
  for (unsigned mode : {0644u, 0640u, 0604u, 0660u}) {
    SCOPED_TRACE(mode);
    write_file(file(), text);
    fs::permissions(file(), fs::perms(mode));
    // The log grows across the modes of this loop, so lines are counted from here.
    const std::size_t lines_before = home_.log().size();
    auto r = load_or_create_secrets(home_.appdata());
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->hybrid_site_id, "sitio");
    // The record is complete, so only the mode may change and the text stays byte for byte.
    EXPECT_EQ(read_file(file()), text);
    EXPECT_EQ(mode_of(file()), 0600u);
    auto log = home_.log();
    ASSERT_EQ(log.size(), lines_before + 1);
    EXPECT_EQ(log.back(), "secrets.json era legible por otros usuarios; ahora solo por su dueño: " +
                              file().string());
    // Already owner-only: nothing more to say.
    ASSERT_TRUE(load_or_create_secrets(home_.appdata()));
    EXPECT_EQ(home_.log().size(), lines_before + 1);
  }
}

}  // namespace
}  // namespace tarvelo
