#include <gtest/gtest.h>

#include "server/backend_env.h"
#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The service runs as root: the file is its owner's alone.
TEST(ServiceEnvFilePosix, WrittenOwnerOnly) {
  StandinEnv home{Standins::all};
  const fs::path data = home.root() / "data";
  fs::create_directories(data);
  write_service_env({{"JWT_SECRET", "jwt"}}, data, home.absent_fixed_dir());
  EXPECT_EQ(read_file(data / "servidor.env"), *service_env_text({{"JWT_SECRET", "jwt"}}));
  EXPECT_EQ(mode_of(data / "servidor.env"), 0600u);
}

}  // namespace
}  // namespace tarvelo
