// Time to start and wait for a short outside program from a process as large
// as the running shell (about 160 MiB resident), through the launcher the
// commands use. Not a test.
//
// usage: spawn_bench [MIB] [RUNS] [PROGRAM]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "os/process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median = 0, p90 = 0, mean = 0;
};

Figures measure(int runs, const std::function<bool()>& start) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    if (!start()) {
      std::fprintf(stderr, "start failed\n");
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  Figures f;
  f.median = ms[ms.size() / 2];
  f.p90 = ms[ms.size() * 9 / 10];
  for (double v : ms)
    f.mean += v;
  f.mean /= static_cast<double>(ms.size());
  return f;
}

void row(const char* what, std::size_t mib, const Figures& f) {
  std::printf("%-28s %6zu MiB  median %7.3f ms  p90 %7.3f ms  mean %7.3f ms\n", what, mib, f.median,
              f.p90, f.mean);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 160;
  int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  std::string program = argc > 3 ? argv[3] : "true";

  os::LaunchOptions plain;
  plain.program = program;
  auto wait_plain = [&] {
    auto p = os::launch(plain);
    return p && p->wait();
  };
  auto captured = [&] { return os::run_captured(plain).has_value(); };

  // Warm the program's pages into the cache before anything is timed.
  measure(10, wait_plain);
  row("launch+wait", 0, measure(runs, wait_plain));
  row("run_captured", 0, measure(runs, captured));

  // Written to, so every page is resident and mapped like the shell's heap.
  std::vector<char> ballast(mib << 20);
  std::memset(ballast.data(), 1, ballast.size());
  row("launch+wait", mib, measure(runs, wait_plain));
  row("run_captured", mib, measure(runs, captured));

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("resident peak %ld MiB, checksum %d\n", usage.ru_maxrss / 1024,
              ballast[ballast.size() / 2]);
  return 0;
}
