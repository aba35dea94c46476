/*
 * Exercises the environment, process and file calls of os on Windows or Wine, mostly with names
 * outside ASCII. The environment tests set variables in this process, then start a child program
 * that prints what it received and writes a file for the parent to find. The file tests share a
 * fixture that owns a temporary folder; they make files through os or plain streams, then check
 * content, names left in the folder, and access lists. Access lists are read through test helpers,
 * not through the calls under test.
 */
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "os/private_file.h"
#include "os/process.h"
#include "os/system.h"
#include "os/text.h"
#include "os/windows_test_support.h"
#include "tests/support/files.h"
#include "tests/support/windows_security.h"

namespace {

namespace fs = std::filesystem;
using tarvelo::testing::dacl_of;
using os::testing::kOddName;
using os::testing::kOddNameUtf8;

TEST(WindowsEnvironment, ReadsUtf16AndTellsUnsetFromEmpty) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TARVELO_OS_SYS", kOddName.c_str()));
  EXPECT_EQ(os::get_env("TARVELO_OS_SYS"), kOddNameUtf8);
  // Names are UTF-16 too, and found without regard to case.
  ASSERT_TRUE(::SetEnvironmentVariableW((L"TARVELO_" + kOddName).c_str(), L"x"));
  // The prefix was set in upper case and is asked for in lower case, while the odd part keeps its
  // case.
  EXPECT_EQ(os::get_env("tarvelo_" + kOddNameUtf8), "x");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TARVELO_OS_SYS", L""));
  EXPECT_EQ(os::get_env("TARVELO_OS_SYS"), "");
  // A null value deletes the variable, whereas the empty string above leaves it set but empty; the
  // two must come back as nullopt and "".
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TARVELO_OS_SYS", nullptr));
  EXPECT_EQ(os::get_env("TARVELO_OS_SYS"), std::nullopt);
  // Longer than a first guess of the size.
  const std::wstring long_value(5000, L'\u00f1');
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TARVELO_OS_SYS", long_value.c_str()));
  // U+00F1 is one UTF-16 unit but two bytes in UTF-8, so 5000 units come back as 10000 bytes.
  EXPECT_EQ(os::get_env("TARVELO_OS_SYS")->size(), 10000u);
  ::SetEnvironmentVariableW(L"TARVELO_OS_SYS", nullptr);
  ::SetEnvironmentVariableW((L"TARVELO_" + kOddName).c_str(), nullptr);

  auto exe = os::current_exe();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(exe->filename(), L"tarvelo_os_tests.exe");
}

// A child started with APPDATA, TEMP, TMP and PROGRAMDATA under a folder named
// with ñ, é and a character outside the BMP reads them back whole, and its
// temporary folder is that one: files land where the name says.
TEST(WindowsEnvironment, AChildReadsFoldersNamedOutsideAscii) {
  tarvelo::testing::TempDir odd(kOddNameUtf8);
  const std::string folder = os::path_to_utf8(odd.path);
  // Guards the test itself: if the folder's name had lost the odd characters, the comparisons
  // below would prove nothing about them.
  ASSERT_NE(folder.find(kOddNameUtf8), std::string::npos);
  os::LaunchOptions o;
  o.program = os::path_to_utf8(os::testing::child_program());
  o.args = {"env", "APPDATA", "TEMP", "PROGRAMDATA"};
  // TMP is set along with TEMP because Windows looks at TMP first when it is asked for the
  // temporary folder.
  o.env_additions = {{"APPDATA", folder + "\\AppData"},
                     {"TEMP", folder},
                     {"TMP", folder},
                     {"PROGRAMDATA", folder + "\\ProgramData"}};
  auto env = os::run_captured(o, std::chrono::seconds(30));
  ASSERT_TRUE(env) << env.error();
  // The child prints one value per line in the order of the arguments, so a single comparison
  // covers all three.
  EXPECT_EQ(env->out, folder + "\\AppData\n" + folder + "\n" + folder + "\\ProgramData\n");

  // Only the arguments change: the second child gets the same program and environment additions.
  o.args = {"temp", kOddNameUtf8 + ".txt"};
  auto temp = os::run_captured(o, std::chrono::seconds(30));
  ASSERT_TRUE(temp) << temp.error();
  // The child ends with 3 when it cannot write its file, so this tells a failed write from a wrong
  // folder name.
  EXPECT_EQ(temp->status.code, 0) << temp->err;
  EXPECT_EQ(temp->out, folder + "\n");
  // Looks the file up by its UTF-16 name, which shows that the child's UTF-8 argument became the
  // right name on disk and not just text that prints alike.
  EXPECT_EQ(tarvelo::testing::read_file(odd.path / (kOddName + L".txt")), "hijo");
}

// Each TEST_F runs on a new fixture object with its own folder, so names such as "folder" can be
// reused between tests.
class WindowsFiles : public ::testing::Test {
 protected:
  tarvelo::testing::TempDir odd_{kOddNameUtf8};
  fs::path dir() const { return odd_.path; }
};

// Owner-only and service-readable files and folders carry exactly the DACLs
// they are made with, protected from what the folder passes on. Under Wine,
// which keeps no descriptors, what shows is that nobody but the owner may
// read the Linux file (no Everyone entry).
TEST_F(WindowsFiles, DaclsGrantOnlyWhomTheyName) {
  const auto owner_only = tarvelo::testing::this_user();
  const auto service = tarvelo::testing::the_service_and_this_user();

  ASSERT_TRUE(os::write_new_private_file(dir() / L"print.txt", "ticket"));
  ASSERT_TRUE(os::write_file_atomic(dir() / L"secrets.json", "{}", 0600));
  // Neither level exists yet, and both are checked below: the parent made on the way must be as
  // narrow as the folder asked for.
  ASSERT_TRUE(os::ensure_private_dir(dir() / L"a" / kOddName));
  ASSERT_TRUE(os::write_service_file_atomic(dir() / L"servidor.env", "A=1\n"));
  const struct {
    fs::path file;
    std::multiset<std::string> allowed;
  } cases[] = {
      {dir() / L"print.txt", owner_only}, {dir() / L"secrets.json", owner_only},
      {dir() / L"a", owner_only},         {dir() / L"a" / kOddName, owner_only},
      {dir() / L"servidor.env", service},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::path_to_utf8(c.file));
    EXPECT_TRUE(tarvelo::testing::grants_only(c.file, c.allowed));
  }
  EXPECT_EQ(tarvelo::testing::read_file(dir() / L"servidor.env"), "A=1\n");

  // Narrowing a file that others may read.
  std::ofstream(dir() / L"open.txt") << "x";
  // The plain stream must start with a different list, or the narrowing below would have nothing
  // to change.
  ASSERT_NE(dacl_of(dir() / L"open.txt").allowed, tarvelo::testing::read_back(owner_only));
  // True reports that the list was changed, and false, two lines down, that the file was already
  // narrow. For a missing file the result itself tests false.
  EXPECT_EQ(os::make_owner_only(dir() / L"open.txt"), true);
  EXPECT_EQ(dacl_of(dir() / L"open.txt").allowed, tarvelo::testing::read_back(owner_only));
  EXPECT_EQ(os::make_owner_only(dir() / L"open.txt"), false);
  EXPECT_FALSE(os::make_owner_only(dir() / L"missing.txt"));
}

TEST_F(WindowsFiles, AtomicWriteReplacesWholeAndLeavesNoTemporaries) {
  const fs::path file = dir() / (kOddName + L".json");
  ASSERT_TRUE(os::write_file_atomic(file, "viejo"));
  ASSERT_TRUE(os::write_file_atomic(file, "nuevo y m\xC3\xA1s largo"));
  EXPECT_EQ(os::read_regular_file(file), "nuevo y m\xC3\xA1s largo");
  std::set<fs::path> names;
  for (const auto& e : fs::directory_iterator(dir()))
    names.insert(e.path().filename());
  // Comparing the whole listing, not just looking for the file, is what would expose a temporary
  // left by either write.
  EXPECT_EQ(names, (std::set<fs::path>{kOddName + L".json"}));

  // A replaced owner-only file stays owner-only.
  ASSERT_TRUE(os::write_file_atomic(dir() / L"s.json", "1", 0600));
  // No mode is given this time, so the narrow list can only come from the file being replaced.
  ASSERT_TRUE(os::write_file_atomic(dir() / L"s.json", "2"));
  EXPECT_EQ(dacl_of(dir() / L"s.json").allowed,
            tarvelo::testing::read_back({tarvelo::testing::current_user_sid_text()}));

  // A folder in the way: the old content stays, nothing is left behind.
  fs::create_directory(dir() / L"folder");
  EXPECT_FALSE(os::write_file_atomic(dir() / L"folder", "x"));
  EXPECT_TRUE(fs::is_directory(dir() / L"folder"));
  // The parent folder does not exist, and the write fails instead of creating it.
  EXPECT_FALSE(os::write_file_atomic(dir() / L"missing" / L"x.json", "x"));
}

TEST_F(WindowsFiles, StaleTemporariesAndOwnFilesAreRemoved) {
  const fs::path record = dir() / L"modo.json";
  tarvelo::testing::read_file(record);
  for (const wchar_t* name : {L"modo.json.1a2b.tmp", L"modo.json.tmp", L"modo.json.XYZ.tmp",
                              L"otro.json.1a2b.tmp", L"modo.json.1a2b"})
    std::ofstream(dir() / name) << "x";
  // The files were made just now, so a limit one hour back finds none old enough and removes
  // nothing.
  EXPECT_EQ(os::remove_stale_write_temps(record,
                                         std::chrono::system_clock::now() - std::chrono::hours(1)),
            0u);
  // With the limit a minute ahead every file counts as old, so only the name decides. Of the five,
  // just modo.json.1a2b.tmp goes: the others have no middle part, XYZ as the middle part, another
  // record's name, or no .tmp ending.
  EXPECT_EQ(os::remove_stale_write_temps(
                record, std::chrono::system_clock::now() + std::chrono::minutes(1)),
            1u);
  EXPECT_FALSE(fs::exists(dir() / L"modo.json.1a2b.tmp"));
  EXPECT_TRUE(fs::exists(dir() / L"modo.json.1a2b"));
  EXPECT_TRUE(os::remove_own_file(dir() / L"otro.json.1a2b.tmp"));
  // The first call removed the file, so the second finds nothing and returns false. A folder,
  // below, is not removed either.
  EXPECT_FALSE(os::remove_own_file(dir() / L"otro.json.1a2b.tmp"));
  fs::create_directory(dir() / L"folder");
  EXPECT_FALSE(os::remove_own_file(dir() / L"folder"));
}

TEST_F(WindowsFiles, ReadsWholeRegularFilesOnly) {
  std::string big(200000, 'x');
  // Since 7 and 256 share no factor, the steps put every byte value into the text, NUL, CR and LF
  // among them. A read that stopped at a NUL or translated line ends would differ, and the binary
  // flag keeps the stream from translating them on the way out.
  for (std::size_t i = 0; i < big.size(); i += 7)
    big[i] = static_cast<char>(i % 256);
  std::ofstream(dir() / L"big.bin", std::ios::binary) << big;
  std::ofstream(dir() / L"empty");
  fs::create_directory(dir() / L"folder");
  EXPECT_EQ(os::read_regular_file(dir() / L"big.bin"), big);
  // An empty file gives an empty string, which callers can tell from the nullopt of a missing file
  // or a folder.
  EXPECT_EQ(os::read_regular_file(dir() / L"empty"), "");
  EXPECT_EQ(os::read_regular_file(dir() / L"missing"), std::nullopt);
  EXPECT_EQ(os::read_regular_file(dir() / L"folder"), std::nullopt);
  // A link is not followed; Wine may refuse to make one, as Windows does
  // without the privilege.
  if (::CreateSymbolicLinkW((dir() / L"link").c_str(), (dir() / L"big.bin").c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    EXPECT_EQ(os::read_regular_file(dir() / L"link"), std::nullopt);
  }
}

TEST_F(WindowsFiles, PrivateFilesAreMadeNewAndFoldersCheckedForStrangers) {
  const fs::path file = dir() / L"ticket.txt";
  ASSERT_TRUE(os::write_new_private_file(file, "uno"));
  // The name is already taken by the first file, and the call still succeeds with the new content
  // in place.
  ASSERT_TRUE(os::write_new_private_file(file, "dos"));
  EXPECT_EQ(tarvelo::testing::read_file(file), "dos");
  fs::create_directory(dir() / L"folder");
  auto in_the_way = os::write_new_private_file(dir() / L"folder", "x");
  ASSERT_FALSE(in_the_way);
  // A folder under the wanted name is an error marked foreign, so a caller can tell it from other
  // failures.
  EXPECT_TRUE(in_the_way.error().foreign);

  // A folder that everyone may write to is refused; a file is not a folder.
  const fs::path shared = dir() / L"shared";
  ASSERT_TRUE(os::write_service_file_atomic(dir() / L"file", "x"));
  fs::create_directory(shared);
  // The folder is accepted first, so the refusal further down can only be due to the access list
  // set in between.
  ASSERT_TRUE(os::ensure_private_dir(shared));
  // A folder can be opened as a handle only with FILE_FLAG_BACKUP_SEMANTICS, and WRITE_DAC is the
  // right needed to replace its list.
  HANDLE h = ::CreateFileW(shared.c_str(), READ_CONTROL | WRITE_DAC, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // SIDs and ACLs are structures with wider fields, while a byte array alone promises no
  // alignment.
  alignas(8) unsigned char everyone[SECURITY_MAX_SID_SIZE];
  // Goes in as the buffer's capacity and comes back as the SID's real length.
  DWORD size = sizeof everyone;
  ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  // Ample for one entry: 8 bytes of ACL header, 8 of entry header and mask, and 12 for the
  // Everyone SID make 28.
  alignas(8) unsigned char acl[256];
  ASSERT_TRUE(::InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
  ASSERT_TRUE(
      ::AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, FILE_ALL_ACCESS, everyone));
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  // TRUE says that a list is present. The descriptor only points to acl, so the buffer must stay
  // alive until the descriptor has been applied.
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl), FALSE));
  // The flag limits the change to the access list; the folder's owner stays the same, so only the
  // Everyone entry can cause the refusal.
  ASSERT_TRUE(::SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, &sd));
  ::CloseHandle(h);
  auto refused = os::ensure_private_dir(shared);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("otros usuarios pueden escribir en ella"), std::string::npos)
      << refused.error();
  auto not_folder = os::ensure_private_dir(dir() / L"file");
  ASSERT_FALSE(not_folder);
  EXPECT_NE(not_folder.error().find("no es una carpeta"), std::string::npos) << not_folder.error();
}

}  // namespace
