// Time to start a short outside program from a process as large as the
// running shell (about 160 MiB resident), through the launcher the commands
// use: the start alone (what holds the calling thread before the program
// runs), and start plus wait. Not a test.
//
// usage: spawn_bench [MIB] [RUNS] [PROGRAM]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

struct Figures {
  double median = 0, p90 = 0, mean = 0;
};

// `once` answers the time it counts, or nothing when the start failed.
Figures measure(int runs, const std::function<std::optional<double>()>& once) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t = once();
    if (!t) {
      std::fprintf(stderr, "start failed\n");
      std::exit(1);
    }
    ms.push_back(*t);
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
  std::printf("%-32s %4zu MiB  median %7.3f ms  p90 %7.3f ms  mean %7.3f ms\n", what, mib, f.median,
              f.p90, f.mean);
}

// The start alone: the child is waited for outside the count.
std::optional<double> start_only(const os::LaunchOptions& options) {
  auto t0 = Clock::now();
  auto p = os::launch(options);
  double ms = Millis(Clock::now() - t0).count();
  if (!p || !p->wait())
    return std::nullopt;
  return ms;
}

std::optional<double> start_and_wait(const os::LaunchOptions& options) {
  auto t0 = Clock::now();
  auto p = os::launch(options);
  if (!p || !p->wait())
    return std::nullopt;
  return Millis(Clock::now() - t0).count();
}

std::optional<double> captured(const os::LaunchOptions& options) {
  auto t0 = Clock::now();
  if (!os::run_captured(options))
    return std::nullopt;
  return Millis(Clock::now() - t0).count();
}

void rows(std::size_t mib, int runs, const os::LaunchOptions& plain) {
  os::LaunchOptions bound = plain;
  bound.die_with_parent = true;
  row("launch", mib, measure(runs, [&] { return start_only(plain); }));
  row("launch die_with_parent", mib, measure(runs, [&] { return start_only(bound); }));
  row("launch+wait", mib, measure(runs, [&] { return start_and_wait(plain); }));
  row("launch+wait die_with_parent", mib, measure(runs, [&] { return start_and_wait(bound); }));
  row("run_captured", mib, measure(runs, [&] { return captured(plain); }));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 160;
  int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  os::LaunchOptions plain;
  plain.program = argc > 3 ? argv[3] : "true";

  // Warms the program's pages into the cache before anything is counted.
  measure(10, [&] { return start_and_wait(plain); });
  rows(0, runs, plain);

  // Written to, so every page is resident and mapped like the shell's heap.
  std::vector<char> ballast(mib << 20);
  std::memset(ballast.data(), 1, ballast.size());
  rows(mib, runs, plain);

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("resident peak %ld MiB, ballast %zu bytes\n", usage.ru_maxrss / 1024,
              static_cast<std::size_t>(std::count(ballast.begin(), ballast.end(), 1)));
  return 0;
}
