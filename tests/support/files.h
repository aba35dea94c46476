// Whole files for tests: what a test wrote, what the code under test left.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvelo::testing {

// The whole file as bytes, or empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file with `bytes`, making its folder first when missing.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The file's lines without their '\n'; none when it cannot be read.
std::vector<std::string> lines_of(const std::filesystem::path& path);
// The permission bits (07777) of the file itself, a link's own and not its
// target's; 0 when it is missing.
unsigned mode_of(const std::filesystem::path& path);
// One JSON value a line, as the stand-ins record their runs; a line that is
// not JSON is kept as a discarded value.
std::vector<nlohmann::json> json_lines(const std::filesystem::path& path);

}  // namespace tarvelo::testing
