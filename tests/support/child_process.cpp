/*
 * Holds the part of a child's handling that is the same on each system. read_some passes raw bytes
 * to take, which sorts whole lines into outcome_, while wait_note and finish loop on read_some
 * until it answers false or they have what they need.
 */
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

namespace tarvelo::testing {

bool Child::wait_note(std::string_view prefix, std::chrono::milliseconds limit) {
  if (inert_)
    return true;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Notes already held are searched before reading, so one that arrived during an earlier wait
    // succeeds at once.
    for (const auto& n : outcome_.notes)
      if (n.starts_with(prefix))
        return true;
    if (std::chrono::steady_clock::now() > deadline || !read_some(deadline))
      return false;
  }
}

Outcome Child::finish(std::chrono::milliseconds limit) {
  if (inert_)
    return {};
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (read_some(deadline)) {
  }
  if (!reap(deadline))
    outcome_.failures.push_back("the child did not end in time");
  return outcome_;
}

void Child::take(std::string_view bytes) {
  pending_.append(bytes);
  // A read may stop in mid-line, so the tail without '\n' stays in pending_: "NOTE re" and then
  // "ady\n" give the one note "ready".
  for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    if (line == "BEGIN")
      began_ = true;
    if (line.starts_with("FAIL "))
      outcome_.failures.push_back(line.substr(5));
    if (line.starts_with("NOTE "))
      outcome_.notes.push_back(line.substr(5));
  }
}

void expect_clean(const Outcome& outcome, int code) {
  for (const auto& f : outcome.failures)
    ADD_FAILURE() << f;
  EXPECT_EQ(outcome.exit_code, code) << "signal " << outcome.signal;
}

}  // namespace tarvelo::testing
