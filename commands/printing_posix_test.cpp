// The print file's mode bits and links, and a PowerShell missing from PATH.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commands/printing.h"
#include "commands/printing_test_fixture.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;
using testing::read_file;
using testing::StandinEnv;
using testing::write_file;

TEST(PrintFile, CreatedOwnerOnlyWhateverTheUmask) {
  StandinEnv env;
  auto path = print_file_path(env.tmpdir(), 1734567890123);
  ::umask(0);  // a lax umask must not widen the file
  auto written = write_print_file(path, std::string("a\0b", 3));
  ::umask(022);
  ASSERT_THAT(written, IsOk());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PrintFile, NeverWritesThroughALinkOrIntoSomethingNotOurs) {
  StandinEnv env;
  auto target = env.root() / "victim";
  write_file(target, "keep");
  auto link = env.tmpdir() / "tarvelo_local_1.bin";
  fs::create_symlink(target, link);
  auto through_link = write_print_file(link, "evil");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_TRUE(fs::is_symlink(link));

  auto dangling = env.tmpdir() / "tarvelo_local_2.bin";
  fs::create_symlink(env.root() / "would-be-created", dangling);
  EXPECT_FALSE(write_print_file(dangling, "evil"));
  EXPECT_FALSE(fs::exists(env.root() / "would-be-created"));

  if (::geteuid() == 0) {
    auto foreign = env.tmpdir() / "tarvelo_local_4.bin";
    write_file(foreign, "theirs");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(write_print_file(foreign, "x"));
    EXPECT_EQ(read_file(foreign), "theirs");
  }
}

TEST_F(LocalPrint, RawPrintReadsAnOwnerOnlyFile) {
  ASSERT_THAT(print_local(setup, "EPSON", "1b40"), IsOk());
  auto calls = env.calls("RawPrint");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["mode"], "600");
}

TEST_F(LocalPrint, APlantedLinkFailsTheWriteAndRunsNothing) {
  auto target = env.root() / "victim";
  write_file(target, "keep");
  fs::create_symlink(target, env.tmpdir() / "tarvelo_local_1700000000000.bin");
  auto printed = print_local(setup, "EPSON", "1b40");
  ASSERT_FALSE(printed);
  EXPECT_TRUE(
      printed.error().starts_with("No se pudo escribir el archivo temporal de impresión: "));
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_TRUE(env.calls("RawPrint").empty());
}

// Windows finds the stand-in beside the test program whatever PATH says.
TEST_F(PrinterQueries, AMissingPowerShellFails) {
  fs::remove(env.bin() / "powershell");
  auto missing = listar_impresoras_local();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("No se pudo ejecutar PowerShell: ")) << missing.error();
  EXPECT_TRUE(
      estado_impresora_local("EPSON").error().starts_with("No se pudo ejecutar PowerShell: "));
}

}  // namespace
}  // namespace tarvelo
