// How long reading a stored record takes: the records' own read next to a
// read through an ifstream and a plain read of one descriptor, on a copy of
// impresora.json. Medians of interleaved rounds. Not a test.
//
// usage: bench/record_read_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "os/random.h"
#include "os/system.h"
#include "records/record_json.h"

namespace {

namespace fs = std::filesystem;

// One read is too short to time alone, so each sample spans this many and is divided by it.
constexpr int kReadsPerRound = 20000;

// Checks the file type before opening, so a directory or a missing path gives nullopt; that check
// is part of the time measured.
std::optional<std::string> through_ifstream(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so the median below always has a
  // sample; 500 becomes 100.
  const int rounds = std::clamp(argc > 1 ? std::atoi(argv[1]) : 7, 1, 100);
  const fs::path dir = os::temp_dir() / ("tarvelo-record-read-" + std::to_string(os::random_u64()));
  fs::create_directories(dir);
  const fs::path file = dir / "impresora.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the first read.
  std::ofstream(file, std::ios::binary)
      << "{\n  \"printer_name\": \"Caja 1\",\n  \"paper_size\": \"80mm\",\n  \"cut_paper\": "
         "true,\n  \"open_drawer\": false\n}";

  struct Way {
    const char* name;
    std::function<std::optional<std::string>(const fs::path&)> read;
    std::vector<double> us;
  } ways[] = {
      {"records (read_whole_file)", tarvelo::read_whole_file, {}},
      {"ifstream", through_ifstream, {}},
      {"plain read (os::read_regular_file)", os::read_regular_file, {}},
  };
  std::size_t sink = 0;
  for (int round = 0; round < rounds; ++round) {
    // Each round runs all the ways in turn, so a slow spell of the machine does not fall on one
    // way alone.
    for (Way& way : ways) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kReadsPerRound; ++i)
        sink += way.read(file).value_or("").size();
      const std::chrono::duration<double, std::micro> spent =
          std::chrono::steady_clock::now() - start;
      way.us.push_back(spent.count() / kReadsPerRound);
    }
  }
  fs::remove_all(dir);
  std::printf("reading impresora.json, medians of %d rounds of %d reads\n", rounds, kReadsPerRound);
  for (Way& way : ways) {
    std::sort(way.us.begin(), way.us.end());
    // With 7 rounds this picks index 3, the middle; with 4 it picks index 2, the upper of the two
    // middle values.
    std::printf("  %-36s %6.2f us\n", way.name, way.us[way.us.size() / 2]);
  }
  // Using the byte total keeps the reads from being optimised away; the exit status is 1 if no
  // read returned any bytes.
  return sink == 0;
}
