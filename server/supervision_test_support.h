// What the supervision tests share: a started child, and the supervisor run
// over a child whose end asks for no restart.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/supervision.h"
#include "tests/support/expected_matchers.h"

namespace tarvelo::testing {

inline os::Process spawn(const os::LaunchOptions& options) {
  auto p = os::launch(options);
  EXPECT_THAT(p, IsOk());
  return std::move(*p);
}

struct StoppedRun {
  std::vector<std::string> logged;
  std::vector<std::string> shown;
  bool child_left = false;     // the record still holds a child
  bool probe_went_on = false;  // the waiting probe was told to end
  bool still_waiting = false;
};

// Supervises `child` to its end, failing on a restart or a shown error.
inline StoppedRun supervise_until_stopped(os::Process child) {
  BackendProcess backend;
  backend.child = std::move(child);
  const std::uint64_t probe = claim_readiness(backend, std::chrono::steady_clock::now());
  StoppedRun run;
  SupervisorSeams seams;
  seams.sleep = [](std::chrono::milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  seams.restart = []() -> std::expected<void, std::string> {
    ADD_FAILURE() << "restarted";
    return {};
  };
  seams.show_error = [](const std::string& m) { ADD_FAILURE() << m; };
  seams.show_stopped = [&](const std::string& m) { run.shown.push_back(m); };
  seams.log = [&](std::string_view line) { run.logged.emplace_back(line); };
  supervise_backend_with(backend, seams);
  run.child_left = backend.child.has_value();
  run.probe_went_on = backend.readiness.newest != probe;
  run.still_waiting = backend.readiness.waiting;
  return run;
}

// The end was logged and shown as these texts, the child taken out of the
// record, and the waiting probe told to end.
inline void expect_stopped(const StoppedRun& run,
                           const std::string& logged,
                           const std::string& shown) {
  EXPECT_FALSE(run.child_left);
  EXPECT_EQ(run.logged, std::vector<std::string>{logged});
  EXPECT_EQ(run.shown, std::vector<std::string>{shown});
  EXPECT_TRUE(run.probe_went_on) << "the waiting probe goes on";
  EXPECT_FALSE(run.still_waiting);
}

}  // namespace tarvelo::testing
