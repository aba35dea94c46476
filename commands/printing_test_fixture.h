// The local-print tests on both systems: RawPrint.exe is a copy of the
// stand-in under the resource folder, run through the real launch path; the
// printer queries run the PowerShell stand-in.
#pragma once

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "commands/printing.h"
#include "os/text.h"
#include "tests/support/test_home.h"

namespace tarvelo {

class LocalPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    place_rawprint(env.root() / "res" / "app" / "backend" / "tools");
    setup.resource_dir = env.root() / "res";
    setup.dev_dir = "/nonexistent";
    setup.temp_dir = env.tmpdir();
    setup.now_millis = [] { return 1700000000000ull; };
  }
  // A copy, as links want a privilege on Windows.
  static void place_rawprint(const std::filesystem::path& tools) {
    std::filesystem::create_directories(tools);
    std::filesystem::copy_file(testing::StandinEnv::standin("RawPrint.exe"),
                               tools / "RawPrint.exe");
  }
  std::vector<std::filesystem::path> leftovers() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(env.tmpdir()))
      out.push_back(e.path());
    return out;
  }
  // Where the print file of `setup` lies, as RawPrint.exe is given it.
  std::string print_file() const {
    return os::path_to_utf8(setup.temp_dir / "tarvelo_local_1700000000000.bin");
  }

  testing::StandinEnv env;
  PrintSetup setup;
};

// PowerShell is the stand-in: found on the test's PATH on POSIX, beside the
// test program on Windows.
class PrinterQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    env.add_standin("powershell");
    env.configure("powershell", {{"printers",
                                  {{{"name", "EPSON"}, {"status", "Normal"}},
                                   {{"name", "O'Neil \u2018Caja\u2019"}, {"status", "Offline"}}}}});
  }
  testing::StandinEnv env;
};

}  // namespace tarvelo
