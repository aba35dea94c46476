// servidor.env's DACL before icacls.exe narrows it: the service (LocalSystem),
// Administrators and this user, so nobody else can read the backend's secrets
// even when icacls.exe fails (the stand-in here changes nothing).
#include <gtest/gtest.h>

#include "os/text.h"
#include "server/backend_env.h"
#include "tests/support/windows_security.h"
#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using namespace testing;

TEST(ServiceEnvFileWin, GrantsTheServiceAdministratorsAndThisUserBeforeIcacls) {
  StandinEnv home{Standins::all};
  const BackendEnvironment env = {{"JWT_SECRET", "jwt"}};
  const fs::path data = home.root() / "data";
  const fs::path fixed = home.root() / "fixed";
  fs::create_directories(fixed);
  // An earlier file that others may open is replaced by one that they may not.
  write_file(data / "servidor.env", "viejo\n");
  ASSERT_FALSE(grants_only(data / "servidor.env", the_service_and_this_user()));
  for (const fs::path& dir : {home.absent_fixed_dir(), fixed}) {
    write_service_env(env, data, dir);
  }
  for (const fs::path& file : {data / "servidor.env", fixed / "servidor.env"}) {
    SCOPED_TRACE(os::path_to_utf8(file));
    EXPECT_EQ(read_file(file), *service_env_text(env));
    EXPECT_TRUE(grants_only(file, the_service_and_this_user()));
  }
  const std::string rights = " /inheritance:r /grant:r *S-1-5-18:F /grant:r *S-1-5-32-544:F";
  EXPECT_EQ(home.runs("icacls.exe"),
            (std::vector<std::string>{os::path_to_utf8(data / "servidor.env") + rights,
                                      os::path_to_utf8(fixed / "servidor.env") + rights}));
}

}  // namespace
}  // namespace tarvelo
