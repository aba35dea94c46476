// The print file's DACL on Windows, links in its place, and the print command
// of a running application: RawPrint.exe beside the program, the file in a
// temporary folder named outside ASCII. Wine keeps no DACL of a file: it
// reads back one made from the Linux file's mode bits (this user and
// LocalSystem, and Everyone when others may read), never protected.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commands/application_test_support.h"
#include "commands/dispatch.h"
#include "commands/printing.h"
#include "commands/printing_test_fixture.h"
#include "os/text.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_home.h"
#include "tests/support/windows_security.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;
using testing::grants_only;
using testing::kOddName;
using testing::read_file;
using testing::StandinEnv;
using testing::this_user;

TEST(PrintFile, CreatedForThisUserAlone) {
  testing::TempDir odd(kOddName);
  const fs::path path = print_file_path(odd.path, 1734567890123);
  for (const char* bytes : {"primero", "xy"}) {
    SCOPED_TRACE(bytes);
    ASSERT_THAT(write_print_file(path, bytes), IsOk());
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_TRUE(grants_only(path, this_user()));
  }
}

bool is_link(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Another user of the computer could plant a link under the shared name.
TEST(PrintFile, NeverWritesThroughALink) {
  StandinEnv env;
  const fs::path target = env.root() / "victim";
  testing::write_file(target, "keep");
  const fs::path link = env.tmpdir() / "tarvelo_local_1.bin";
  // Wine 8 answers TRUE and makes nothing.
  ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (!is_link(link))
    GTEST_SKIP() << "no symbolic link can be made here";
  EXPECT_FALSE(write_print_file(link, "evil"));
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_TRUE(is_link(link));
}

TEST_F(LocalPrint, RawPrintReadsAFileOfThisUserAlone) {
  ASSERT_THAT(print_local(setup, "EPSON", "1b40"), IsOk());
  auto calls = env.calls("RawPrint");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(calls[0]["dacl"].is_string()) << calls[0].dump();
  EXPECT_TRUE(grants_only(testing::dacl_of_sddl(calls[0]["dacl"]), this_user()))
      << calls[0]["dacl"];
}

// The command as a page calls it, on an application of the headless backend:
// the print file goes to %TEMP%, and RawPrint.exe is the one beside the
// program, which Windows' own folders never hold.
TEST(ImprimirBytesLocal, PrintsThroughTheApplicationsOwnPlaces) {
  StandinEnv env(testing::Standins::chosen, kOddName);
  testing::TestApplication app;
  ASSERT_TRUE(app.built());

  const std::string printer = "Caja " + kOddName;
  platform::Invoke call{"imprimir_bytes_local",
                        {{"impresora", printer}, {"datosHex", "1b40"}},
                        platform::Window(nullptr),
                        "app://localhost/index.html",
                        app.handle()};
  std::optional<platform::Result<platform::Json>> answer;
  EXPECT_TRUE(dispatch_command(call, [&](platform::Result<platform::Json> a) { answer = a; }));
  ASSERT_TRUE(answer);
  ASSERT_THAT(*answer, IsOk());
  EXPECT_EQ(**answer, nullptr);

  auto calls = env.calls("RawPrint");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0]["args"].size(), 2u);
  EXPECT_EQ(calls[0]["args"][0], printer);
  const fs::path file = os::path_from_utf8(calls[0]["args"][1].get<std::string>());
  EXPECT_EQ(file.parent_path(), env.tmpdir());
  EXPECT_TRUE(print_file_millis(os::path_to_utf8(file.filename())));
  EXPECT_EQ(read_file(os::path_from_utf8(calls[0]["copy"].get<std::string>())), "\x1b\x40");
  EXPECT_TRUE(fs::is_empty(env.tmpdir()));
  EXPECT_NE(read_file(env.startup_log())
                .find("] Impresión local enviada a \"" + printer + "\" (2 bytes)\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarvelo
