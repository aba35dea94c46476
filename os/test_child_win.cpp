// The child that os/'s Windows tests start, so that they see what a child of
// the shell sees: its arguments, environment, folder and streams.
//   args A...          each argument on a line of its own
//   env NAME...        each variable's value on a line, "<unset>" when unset
//   cwd                the working folder
//   temp FILE          the temporary folder on a line, and FILE written there
//   out OUT ERR CODE   OUT to stdout, ERR to stderr, then ends with CODE
//   big N              N bytes to stdout
//   sleep MS           waits, then ends with 0
//   bound PIDFILE      starts `sleep 60000` bound to itself, writes its
//                      process id to PIDFILE, then waits a minute
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <thread>
#include <vector>

#include "os/process.h"
#include "os/system.h"
#include "os/text.h"

namespace {

void put(DWORD which, const std::string& text) {
  DWORD n = 0;
  ::WriteFile(::GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

std::string utf8(const wchar_t* text) {
  return os::path_to_utf8(std::filesystem::path(text));
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(utf8(wide[i]));
  if (args.empty())
    return 2;
  const std::string mode = args[0];
  if (mode == "args") {
    for (std::size_t i = 1; i < args.size(); ++i)
      put(STD_OUTPUT_HANDLE, args[i] + "\n");
  } else if (mode == "env") {
    for (std::size_t i = 1; i < args.size(); ++i)
      put(STD_OUTPUT_HANDLE, os::get_env(args[i]).value_or("<unset>") + "\n");
  } else if (mode == "cwd") {
    put(STD_OUTPUT_HANDLE, os::path_to_utf8(std::filesystem::current_path()) + "\n");
  } else if (mode == "temp" && args.size() == 2) {
    const auto folder = os::temp_dir();
    put(STD_OUTPUT_HANDLE, os::path_to_utf8(folder) + "\n");
    if (!os::write_file_atomic(folder / os::path_from_utf8(args[1]), "hijo"))
      return 3;
  } else if (mode == "out" && args.size() == 4) {
    put(STD_OUTPUT_HANDLE, args[1]);
    put(STD_ERROR_HANDLE, args[2]);
    return std::stoi(args[3]);
  } else if (mode == "big" && args.size() == 2) {
    put(STD_OUTPUT_HANDLE, std::string(std::stoul(args[1]), 'x'));
  } else if (mode == "sleep" && args.size() == 2) {
    ::Sleep(static_cast<DWORD>(std::stoul(args[1])));
  } else if (mode == "bound" && args.size() == 2) {
    os::LaunchOptions o;
    o.program = os::path_to_utf8(*os::current_exe());
    o.args = {"sleep", "60000"};
    o.die_with_parent = true;
    auto child = os::launch(o);
    if (!child)
      return 4;
    if (!os::write_file_atomic(os::path_from_utf8(args[1]), std::to_string(child->pid())))
      return 5;
    ::Sleep(60000);
  } else {
    return 2;
  }
  return 0;
}
