// A save keeps who may read the record: its DACL goes to the new file.
#include <gtest/gtest.h>

#include "os/system.h"
#include "records/mode_config.h"
#include "records/printer_config.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_security.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

class RecordFileWin : public testing::TempDirTest {};

// Two records with different access lists are saved by their own save functions, so keeping the
// DACL is checked for both record kinds.
TEST_F(RecordFileWin, ASaveKeepsWhoMayReadTheRecord) {
  const fs::path open = mode_config_file(dir_);
  const fs::path closed = printer_config_file(dir_);
  testing::write_file(open, mode_config_to_json({.modo = "servidor"}));
  testing::write_file(closed, printer_config_to_json({.printer_name = "E"}));
  // Narrowing just one file gives the saves two different lists to keep; a fixed DACL applied to
  // both could not pass.
  ASSERT_TRUE(os::make_owner_only(closed));
  const auto open_before = testing::dacl_of(open).allowed;
  const auto closed_before = testing::dacl_of(closed).allowed;
  // With equal lists, the comparisons after the saves would prove much less.
  ASSERT_NE(open_before, closed_before);

  ASSERT_TRUE(save_mode_config(open, {"terminal", "http://10.0.0.2:3000", false}));
  ASSERT_TRUE(save_printer_config(closed, {.printer_name = "EPSON"}));
  EXPECT_EQ(testing::dacl_of(open).allowed, open_before);
  EXPECT_EQ(testing::dacl_of(closed).allowed, closed_before);
  // The name went from "E" to "EPSON", so the content was really replaced and the DACL did not
  // survive merely because nothing was written.
  EXPECT_EQ(read_printer_config(closed)->printer_name, "EPSON");
}

}  // namespace
}  // namespace tarvelo
