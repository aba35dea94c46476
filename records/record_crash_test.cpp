// A save killed at a random moment must leave the old record or the new one.
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "records/mode_config.h"
#include "records/printer_config.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tarvelo {
namespace {

using testing::read_file;
using testing::TempDirTest;

class RecordCrashTest : public TempDirTest {};

TEST_F(RecordCrashTest, KilledSavesNeverLeaveABrokenRecord) {
  const auto mode_file = mode_config_file(dir_);
  const auto printer_file = printer_config_file(dir_);
  // Records of rather different sizes, so a torn write would show.
  const ModoConfig modes[] = {
      {.modo = "servidor"},
      {"terminal", "http://192.168.1.20:3000" + std::string(8000, 'x'), true}};
  const ConfigImpresoraLocal printers[] = {{.printer_name = "E"},
                                           {std::string(8000, 'p'), "80mm", true, false}};
  ASSERT_TRUE(save_mode_config(mode_file, modes[0]).has_value());
  ASSERT_TRUE(save_printer_config(printer_file, printers[0]).has_value());

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int runs = 0;
  for (; runs < 150 && std::chrono::steady_clock::now() < deadline; ++runs) {
    {
      testing::Child saver([&] {
        testing::note("saving");
        for (unsigned i = 0;; ++i) {
          (void)save_mode_config(mode_file, modes[i % 2]);
          (void)save_printer_config(printer_file, printers[i % 2]);
        }
      });
      // A Windows child is this program started again: it begins later than a fork.
      ASSERT_TRUE(saver.wait_note("saving", std::chrono::seconds(30)));
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    }  // killed wherever it stands

    auto mode = read_mode_config(mode_file);
    ASSERT_TRUE(mode.has_value()) << "run " << runs << ": " << read_file(mode_file);
    EXPECT_TRUE(*mode == modes[0] || *mode == modes[1]);
    auto printer = read_printer_config(printer_file);
    ASSERT_TRUE(printer.has_value()) << "run " << runs << ": " << read_file(printer_file);
    EXPECT_TRUE(*printer == printers[0] || *printer == printers[1]);
  }
  EXPECT_GT(runs, 0);
}

}  // namespace
}  // namespace tarvelo
