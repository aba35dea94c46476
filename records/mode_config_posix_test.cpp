/*
 * Checks on a real temporary folder how a save treats POSIX permissions, symbolic links and the
 * system's error text. Each test first puts something in the record's place, then saves over it.
 */
#include <gtest/gtest.h>

#include "records/mode_config.h"
#include "records/printer_config.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tarvelo {
namespace {

using testing::write_file;

namespace fs = std::filesystem;

class RecordFilePosix : public testing::TempDirTest {};

// A save keeps what the file had: its mode, and the link that stands for it.
TEST_F(RecordFilePosix, SaveKeepsTheFilesModeAndLink) {
  const fs::path file = mode_config_file(dir_);
  write_file(file, mode_config_to_json({.modo = "servidor"}));
  // Owner-only access differs from the 0644 that a plainly created file gets under the common
  // umask 022.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(save_mode_config(file, {"terminal", "http://10.0.0.2:3000", false}).has_value());
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  fs::create_directory(dir_ / "real");
  const fs::path printer = printer_config_file(dir_);
  // The link dangles at first: the folder "real" exists but holds no impresora.json, so the save
  // has to create the target while leaving the link in place.
  fs::create_symlink(dir_ / "real" / "impresora.json", printer);
  ASSERT_TRUE(save_printer_config(printer, {.printer_name = "EPSON"}).has_value());
  EXPECT_TRUE(fs::is_symlink(printer));
  EXPECT_EQ(read_printer_config(printer)->printer_name, "EPSON");
}

// The error is the system's own text.
TEST_F(RecordFilePosix, ASaveOverAFolderAnswersTheSystemsText) {
  const fs::path file = mode_config_file(dir_);
  fs::create_directory(file);
  auto r = save_mode_config(file, {.modo = "servidor"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::make_error_code(std::errc::is_a_directory).message());
}

}  // namespace
}  // namespace tarvelo
