// secrets.json's DACL: this user alone, however the file came about.
#include <gtest/gtest.h>

#include "os/text.h"
#include "tests/support/windows_security.h"
#include "server/settings.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;
using namespace testing;

// Takes one home through the three ways the file can end up private: created, rewritten with an
// identity, and narrowed in place.
TEST(SecretsFileWin, CreatedCompletedAndNarrowedForThisUserAlone) {
  StandinEnv home{Standins::all};
  const fs::path file = home.appdata() / "secrets.json";
  ASSERT_THAT(load_or_create_secrets(home.appdata()), IsOk());
  EXPECT_TRUE(grants_only(file, this_user())) << "created";

  write_file(file, R"({"jwt_secret":"j","platform_admin_secret":"p"})");
  ASSERT_THAT(load_or_create_secrets(home.appdata()), IsOk());
  EXPECT_TRUE(grants_only(file, this_user())) << "completed with a site identity";

  // A file that others may open, as any program's new file in the folder.
  const std::string text =
      R"({"jwt_secret":"j","platform_admin_secret":"p","hybrid_site_id":"sitio"})";
  // Removed first, because overwriting an existing file can keep its access list, which the
  // earlier steps already narrowed.
  fs::remove(file);
  write_file(file, text);
  // Guards the test itself: if a new file were private from the start, the check below would pass
  // with nothing narrowed.
  ASSERT_FALSE(grants_only(file, this_user()));
  const std::size_t lines_before = home.log().size();
  auto kept = load_or_create_secrets(home.appdata());
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->hybrid_site_id, "sitio");
  // A complete record is not rewritten; only its access list changes.
  EXPECT_EQ(read_file(file), text);
  EXPECT_TRUE(grants_only(file, this_user())) << "narrowed";
  ASSERT_EQ(home.log().size(), lines_before + 1);
  EXPECT_EQ(home.log().back(),
            "secrets.json era legible por otros usuarios; ahora solo por su dueño: " +
                os::path_to_utf8(file));
  // The second call finds the access already narrowed, so the log must not grow.
  ASSERT_TRUE(load_or_create_secrets(home.appdata()));
  EXPECT_EQ(home.log().size(), lines_before + 1) << "already owner-only: nothing more to say";
}

}  // namespace
}  // namespace tarvelo
