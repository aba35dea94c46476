#include <cstddef>
#include <string>
#include <vector>

#include "os/process.h"

namespace os {
namespace {

// The characters that make the C runtime's argument splitter see more than one
// argument, or a quote, where the caller meant plain text.
bool needs_quotes(const std::string& arg) {
  if (arg.empty())
    return true;
  return arg.find_first_of(" \t\n\v\"") != std::string::npos;
}

}  // namespace

std::string quote_windows_argument(const std::string& arg) {
  if (!needs_quotes(arg))
    return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote escape each other, and one more escapes the quote.
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      out.append(backslashes, '\\');
      out += c;
    }
    backslashes = 0;
  }
  // Trailing backslashes sit before the closing quote, so they are doubled too.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windows_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0)
      line += ' ';
    line += quote_windows_argument(args[i]);
  }
  return line;
}

}  // namespace os
