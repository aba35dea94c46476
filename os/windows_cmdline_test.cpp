/*
 * Checks the Windows quoting in two ways: against fixed expected strings, and by a round trip
 * through a local model of the runtime's argument splitter. The round trip compares whole lists,
 * so an argument that is lost, merged or split shows up too.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/process.h"

namespace {

// How the Microsoft C runtime splits the arguments after the program name.
std::vector<std::string> split_like_msvcrt(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    if (i == line.size())
      return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // Backslashes are counted first because their meaning depends on what follows. Before a
      // quote each pair gives one backslash and an odd one makes the quote literal, so three and a
      // quote give one backslash and a quote; elsewhere they all stand.
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1)
          arg += '"';
        else
          quoted = !quoted;
        ++i;
      } else {
        arg.append(backslashes, '\\');
        // A blank outside quotes is left for the outer loop, since it ends the argument.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
          arg += line[i++];
      }
    }
    // Reached for an empty argument as well, so a bare pair of quotes still counts as one.
    args.push_back(arg);
  }
}

TEST(WindowsCmdline, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string arg;
    std::string quoted;
  } const cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
      {"https://x.test/a b", "\"https://x.test/a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"a\\\\b", "a\\\\b"},  // backslashes not before a quote stay as they are
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"-Command", "-Command"},
      {"Get-Printer -Name 'O''Neil'", "\"Get-Printer -Name 'O''Neil'\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(os::quote_windows_argument(c.arg), c.quoted);
  }
}

TEST(WindowsCmdline, JoinsArgumentsWithOneBlank) {
  EXPECT_EQ(os::windows_command_line({"EPSON TM", "C:\\Temp\\t.bin", ""}),
            "\"EPSON TM\" C:\\Temp\\t.bin \"\"");
  EXPECT_EQ(os::windows_command_line({}), "");
}

// Whatever the argument holds, the runtime's splitter gives it back unchanged.
TEST(WindowsCmdline, RoundTripsThroughTheRuntimeSplitter) {
  const std::vector<std::vector<std::string>> fixed = {{""},      {"", ""}, {"\\"}, {"\\\\\""},
                                                       {"a b\\"}, {"\"\""}, {" "},  {"x", "", "y"}};
  for (const auto& args : fixed)
    EXPECT_EQ(split_like_msvcrt(os::windows_command_line(args)), args);

  // The fixed seed makes every run try the same lists: one to three arguments of zero to seven
  // characters each.
  std::mt19937 rng(7);
  const std::string alphabet = "ab \t\\\"'";
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> args(1 + rng() % 3);
    for (auto& a : args)
      for (unsigned n = rng() % 8; n > 0; --n)
        a += alphabet[rng() % alphabet.size()];
    ASSERT_EQ(split_like_msvcrt(os::windows_command_line(args)), args)
        << os::windows_command_line(args);
  }
}

}  // namespace
