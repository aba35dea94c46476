/*
 * Reads and writes whole files for tests, reporting trouble through empty or zero results instead
 * of exceptions of its own; lines_of and json_lines build on read_file.
 */
#include "tests/support/files.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace tarvelo::testing {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  // Binary mode keeps "\r\n" as it is on Windows.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::error_code ignored;
  if (path.has_parent_path())
    fs::create_directories(path.parent_path(), ignored);
  // The temporary stream closes at the end of the statement, so the bytes are handed over before
  // the function returns.
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::istringstream in(read_file(path));
  // Empty lines are kept and a last line needs no '\n': "a\n\nb" gives "a", "" and "b".
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

unsigned mode_of(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status))
    return 0;
  return static_cast<unsigned>(status.permissions() & fs::perms::mask);
}

std::vector<nlohmann::json> json_lines(const fs::path& path) {
  std::vector<nlohmann::json> out;
  for (const std::string& line : lines_of(path))
    out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

}  // namespace tarvelo::testing
