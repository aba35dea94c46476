// Runs node for tests of the scripts that pages and the shell hand to the web
// view: the arguments are quoted for the shell, the run is bounded in time,
// and a run that does not end well fails the calling test.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvelo::testing {

inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What node printed on its standard output (its errors follow it there).
inline std::string run_node(const std::vector<std::string>& args) {
  std::string command = "timeout 20 node";
  for (const std::string& a : args)
    command += " " + shell_quoted(a);
  command += " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "node could not be started";
    return {};
  }
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  return out;
}

}  // namespace tarvelo::testing
