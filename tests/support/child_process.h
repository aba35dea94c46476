// Runs a test body in a child process of its own: for what may happen once a
// process (GTK starts once), what ends a process (a crash, an exit code), or
// state a test must not leave behind. The child reports failed expectations
// and notes back to the parent, which asserts on them after the child ended.
//
// POSIX forks at the Child. Windows cannot fork: there the child is the test
// program started again on the same test alone, which runs the test from its
// start up to the same Child and then the body. What the test did before the
// Child is done again in the child: its TempDirs are the parent's same folders
// (the i-th of the test takes the parent's i-th while that still exists), its
// environment starts as the parent's was at the Child; earlier Childs of the
// test are inert there (their waits succeed at once, their outcome is empty).
// So what comes before a Child must not depend on chance or on other
// processes (a port picked at random, a reply), and the child starts later
// than a fork would: a body killed a moment after it began may not have run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo::testing {

// Inside a child: a failed expectation, and a fact the parent asserts on.
void fail(std::string_view text);
void note(std::string_view text);

#define CHILD_EXPECT(cond, ...)                                           \
  do {                                                                    \
    if (!(cond))                                                          \
      ::tarvelo::testing::fail(std::string(#cond " : ") + (__VA_ARGS__)); \
  } while (0)

struct Outcome {
  int exit_code = -1;  // -1 when a signal ended it, or it did not end
  int signal = 0;      // never on Windows, where a killed child exits with 1
  std::vector<std::string> failures;
  std::vector<std::string> notes;
};

class Child {
 public:
  // Starts `body` in a child process. `body` ends the process itself; one
  // that returns is a failure (exit code 97).
  explicit Child(std::function<void()> body);
  ~Child();  // kills a child that still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  // Waits for a note that begins with `prefix`.
  bool wait_note(std::string_view prefix, std::chrono::milliseconds limit);
  // Waits for the child's end and answers what it reported.
  Outcome finish(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  // What each system keeps of a running child.
  struct Running;

  // Reads what the child wrote; false at end of stream or past the deadline.
  bool read_some(std::chrono::steady_clock::time_point deadline);
  void take(std::string_view bytes);
  // Collects the child's end into the outcome; false past the deadline.
  bool reap(std::chrono::steady_clock::time_point deadline);

  std::unique_ptr<Running> running_;
  int pid_ = -1;
  bool inert_ = false;  // Windows: an earlier Child of the test, inside a later one's child
  bool began_ = false;  // the child reported that its body began
  std::string pending_;
  Outcome outcome_;
};

// Processes that the code under test started (a stand-in backend): whether
// `pid` is still there, a zombie that nobody collected included, and killing
// it outright.
bool process_exists(int pid);
// False when there was no such process.
bool kill_process(int pid);

// Adds the child's failures to the test and expects `code` as its exit code.
void expect_clean(const Outcome& outcome, int code = 0);

}  // namespace tarvelo::testing
