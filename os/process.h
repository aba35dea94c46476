// Starting and watching outside programs.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/native_handle.h"

namespace os {

// Where a child's standard output or error goes.
struct Stream {
  enum class Kind { Inherit, Null, File, Capture, Descriptor };
  Kind kind = Kind::Inherit;
  std::filesystem::path file;  // Kind::File: appended to, created when missing
  // Kind::Descriptor: an open descriptor (Windows: handle) of the caller,
  // which keeps it; the child gets a copy that shares its file position.
  NativeHandle descriptor = kNoHandle;
  static Stream inherit() { return {}; }
  static Stream null() { return {Kind::Null, {}}; }
  static Stream to_file(std::filesystem::path p) { return {Kind::File, std::move(p)}; }
  static Stream capture() { return {Kind::Capture, {}}; }
  static Stream to_descriptor(NativeHandle h) { return {Kind::Descriptor, {}, h}; }
};

struct LaunchOptions {
  std::string program;            // a path, or a name looked up on PATH
  std::vector<std::string> args;  // after the program name
  // Raw command-line text after the program name (Windows command lines). On
  // POSIX it reaches the program as one argument. Used instead of `args`.
  std::optional<std::string> raw_command_line;
  std::optional<std::filesystem::path> working_dir;
  // Added to (or replacing in) the inherited environment, for the child only.
  std::vector<std::pair<std::string, std::string>> env_additions;
  bool stdin_null = true;
  Stream stdout_to;
  Stream stderr_to;
  bool no_console_window = false;  // Windows only; accepted and ignored on POSIX
  // The child is killed when the shell's process ends, however it ends (on
  // Windows its own children with it: they share its job object).
  bool die_with_parent = false;
};

// How a child ended: an exit code, or none when a signal ended it. Windows
// has no signals: a killed child ends with code 1.
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;
};

class Process {
 public:
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();  // closes handles; never stops the process

  int pid() const;
  // Asks without waiting: nothing while it still runs.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();
  std::expected<ExitStatus, std::string> wait();
  // Waits at most `limit`; nothing when it still runs after it.
  std::expected<std::optional<ExitStatus>, std::string> wait_for(std::chrono::milliseconds limit);
  std::expected<void, std::string> kill();
  // Captured streams, complete once the child has ended (read by wait*).
  const std::string& captured_stdout() const;
  const std::string& captured_stderr() const;

  struct Impl;
  explicit Process(std::unique_ptr<Impl> impl);

 private:
  // Moves what the captured streams hold into their buffers, waiting at most
  // `wait_ms` for something to arrive or the child to end.
  void pump(int wait_ms);

  std::unique_ptr<Impl> impl_;
};

// The error is the system's text (with the path it concerns, for a working
// folder or an output file); the caller puts its own context in front. Text
// holding NUL (program, argument, environment, folder) is refused: the
// system would cut it there.
std::expected<Process, std::string> launch(const LaunchOptions& options);

// Starts a program that nobody waits for. One thread of the process collects
// the ends of all such children, so none stays behind as a zombie and none
// holds a thread of its own (Windows keeps no zombies: its handles close).
std::expected<void, std::string> launch_detached(const LaunchOptions& options);
// Hands a started child over to that same collector; its handles close.
void detach(Process process);

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;  // the child was stopped after the limit
};
// Starts, captures both streams and waits; with a limit, a child still running
// after it is killed and answered with timed_out set.
std::expected<Output, std::string> run_captured(
    LaunchOptions options,
    std::optional<std::chrono::milliseconds> limit = {});

// The Windows rules for turning an argument list into a command line
// (CommandLineToArgvW's inverse): blanks, quotes, backslashes before quotes,
// empty arguments.
std::string quote_windows_argument(const std::string& arg);
std::string windows_command_line(const std::vector<std::string>& args);

}  // namespace os
