#include <gtest/gtest.h>

#include "server/backend_env.h"
#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const Secrets kSecrets{"jwt", "admin", "0123456789abcdef0123456789abcdef"};

BackendEnvironment sample_env(const PostgresConfig& pg = {"tarvelo", "s3cret", "pos", 5432}) {
  return build_backend_environment(pg, "/pd/Tarvelo", "/app/data", kSecrets);
}

TEST(BackendEnvironment, FourteenPairsInOrder) {
  // The system's separator between the given folders and the names added.
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  const BackendEnvironment expected = {
      {"PORT", "3000"},
      {"NODE_ENV", "production"},
      {"DATABASE_URL",
       "postgresql://tarvelo:s3cret@127.0.0.1:5432/pos"
       "?schema=public&connection_limit=15&pool_timeout=10&connect_timeout=5"},
      {"PG_BIN_DIR", "/pd/Tarvelo" + sep + "PostgreSQL" + sep + "runtime" + sep + "bin"},
      {"TARVELO_DATA_DIR", "/app/data"},
      {"UPLOADS_DIR", "/app/data" + sep + "uploads"},
      {"PRIVATE_UPLOADS_DIR", "/app/data" + sep + "private-uploads"},
      {"JWT_SECRET", "jwt"},
      {"PLATFORM_ADMIN_SECRET", "admin"},
      {"TARVELO_EDITION", "hybrid"},
      {"TARVELO_APP_VERSION", "0.9.37"},
      {"HYBRID_SITE_ID", "0123456789abcdef0123456789abcdef"},
      {"HYBRID_RELAY_URL", "wss://" + std::string(kRemoteLinkHost) + "/connector"},
      {"HYBRID_PUBLIC_BASE_URL", "https://" + std::string(kRemoteLinkHost)},
  };
  EXPECT_EQ(sample_env(), expected);

  Secrets no_site = kSecrets;
  no_site.hybrid_site_id.reset();
  EXPECT_EQ(build_backend_environment({"u", "p", "d", 1}, "/pd", "/data", no_site).size(), 11u);
  no_site.hybrid_site_id = "";
  EXPECT_EQ(build_backend_environment({"u", "p", "d", 1}, "/pd", "/data", no_site).size(), 14u);
}

TEST(BackendEnvironment, DatabaseAddressIsPercentEncoded) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Abc-._~09", "Abc-._~09"},        {"p@ss:w/rd", "p%40ss%3Aw%2Frd"}, {" a b ", "%20a%20b%20"},
      {"contraseña", "contrase%C3%B1a"}, {"%?#&=+", "%25%3F%23%26%3D%2B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_encode(c.in), c.out);
  }
  auto env = sample_env({" us er", "p@ss:w/rd", "mi base", 6543});
  EXPECT_EQ(env[2].second,
            "postgresql://%20us%20er:p%40ss%3Aw%2Frd@127.0.0.1:6543/mi%20base"
            "?schema=public&connection_limit=15&pool_timeout=10&connect_timeout=5");
}

TEST(ServiceEnvFile, HeaderAndLinesAreExact) {
  EXPECT_EQ(kServiceEnvHeader.size(), 217u);
  auto first_lf = kServiceEnvHeader.find('\n');
  auto second_lf = kServiceEnvHeader.find('\n', first_lf + 1);
  EXPECT_EQ(first_lf + 1, 86u);
  EXPECT_EQ(second_lf - first_lf, 97u);
  EXPECT_TRUE(kServiceEnvHeader.substr(first_lf + 1).starts_with("         # servidor."));

  BackendEnvironment env = sample_env();
  env[7].second = "a=b c";
  auto text = service_env_text(env);
  ASSERT_TRUE(text);
  std::string expected(kServiceEnvHeader);
  for (const auto& [n, v] : env)
    expected += n + "=" + v + "\n";
  EXPECT_EQ(*text, expected);
  EXPECT_TRUE(
      text->ends_with("HYBRID_PUBLIC_BASE_URL=https://" + std::string(kRemoteLinkHost) + "\n"));
  EXPECT_NE(text->find("\nJWT_SECRET=a=b c\n"), std::string::npos);
  EXPECT_EQ(text->find('\r'), std::string::npos);
}

TEST(ServiceEnvFile, WrittenToTheFixedFolderOrTheFallback) {
  StandinEnv home{Standins::all};
  const fs::path data = home.root() / "data";
  fs::create_directories(data);
  write_service_env(sample_env(), data, home.absent_fixed_dir());
  const fs::path in_data = data / "servidor.env";
  EXPECT_EQ(read_file(in_data), *service_env_text(sample_env()));
  EXPECT_EQ(
      home.runs("icacls.exe"),
      std::vector<std::string>{in_data.string() + " /inheritance:r /grant:r *S-1-5-18:F /grant:r "
                                                  "*S-1-5-32-544:F"});
  EXPECT_EQ(home.log(),
            std::vector<std::string>{"entorno del servicio escrito en " + in_data.string()});

  const fs::path fixed = home.root() / "fixed";
  fs::create_directories(fixed);
  write_service_env(sample_env(), data, fixed);
  EXPECT_EQ(read_file(fixed / "servidor.env"), *service_env_text(sample_env()));
  EXPECT_EQ(home.log().back(),
            "entorno del servicio escrito en " + (fixed / "servidor.env").string());
}

TEST(ServiceEnvFile, FailuresAreLoggedAndKeepTheOldFile) {
  StandinEnv home{Standins::all};
  const fs::path data = home.root() / "data";
  fs::create_directories(data);
  const fs::path file = data / "servidor.env";
  write_file(file, "viejo\n");
  const std::string tail = ". El servidor va a funcionar solo con la app abierta.";

  for (std::string bad :
       {std::string("x\ny"), std::string("x\rINYECTADO=1"), std::string("x\0y", 3)}) {
    SCOPED_TRACE(bad);
    BackendEnvironment env = sample_env();
    env[8].second = bad;
    write_service_env(env, data, home.absent_fixed_dir());
    EXPECT_EQ(read_file(file), "viejo\n");
    auto line = home.log().back();
    EXPECT_TRUE(line.starts_with("No se pudo escribir " + file.string() + ": ")) << line;
    EXPECT_TRUE(line.ends_with(tail)) << line;
  }
  BackendEnvironment bad_name = sample_env();
  bad_name.emplace_back("A\nB", "1");
  write_service_env(bad_name, data, home.absent_fixed_dir());
  EXPECT_EQ(read_file(file), "viejo\n");

  // A missing folder: the system's refusal, logged the same way.
  write_service_env(sample_env(), home.root() / "missing", home.absent_fixed_dir());
  EXPECT_TRUE(home.log().back().ends_with(tail));
  EXPECT_TRUE(home.runs("icacls.exe").empty());
  for (const auto& line : home.log())
    EXPECT_FALSE(line.starts_with("entorno del servicio escrito en ")) << line;
}

}  // namespace
}  // namespace tarvelo
