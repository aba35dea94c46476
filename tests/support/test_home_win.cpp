#include <windows.h>

#include <system_error>

#include "os/text.h"
#include "tests/support/test_home.h"

namespace tarvelo::testing {

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& path) {
  return os::path_to_utf8(path);
}

fs::path system_folder(UINT (*get)(LPWSTR, UINT)) {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT n = get(folder, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? fs::path(folder) : fs::path();
}

// The folder that this program loaded `library` from, when it did. Wine has
// no icu.dll and loads the tests' own through WINEPATH, which a PATH of our
// own would lose for the programs started with it (this one, started again).
fs::path loaded_from(const wchar_t* library) {
  HMODULE module = ::GetModuleHandleW(library);
  wchar_t file[MAX_PATH + 1] = {};
  const DWORD n = module ? ::GetModuleFileNameW(module, file, MAX_PATH + 1) : 0;
  return n > 0 && n <= MAX_PATH ? fs::path(file).parent_path() : fs::path();
}

}  // namespace

// The platform's folder under %APPDATA%, as the start-up log's.
fs::path TestHome::app_data_dir() const {
  return appdata() / "com.tarvelo.app";
}

// The stand-ins as Windows programs, built with the tests.
fs::path TestHome::standins_dir() {
  return fs::path(TARVELO_BINARY_DIR) / "standins";
}

// By the program's own name: "node-portable/node.exe" is node.exe.
fs::path TestHome::standin(const std::string& name) {
  const std::string program = os::path_to_utf8(os::path_from_utf8(name).filename());
  return standins_dir() / (program.ends_with(".exe") ? program : program + ".exe");
}

// A copy: links want a privilege on Windows. Windows looks for a program in
// its caller's folder first, so a stand-in in bin() meets only the programs
// that a command interpreter or the PATH search finds.
void TestHome::add_standin(const std::string& name) const {
  const fs::path from = standin(name);
  std::error_code ignored;
  fs::copy_file(from, bin() / from.filename(), fs::copy_options::overwrite_existing, ignored);
}

Env TestHome::environment(Standins which) const {
  std::string path = utf8(bin()) + ";";
  if (which == Standins::all)
    path += utf8(standins_dir()) + ";";
  // The command interpreter and the system's tools stay reachable.
  const fs::path system = system_folder(::GetSystemDirectoryW);
  path += utf8(system) + ";" + utf8(system_folder(::GetWindowsDirectoryW));
  if (const fs::path icu = loaded_from(L"icu.dll"); !icu.empty() && icu != system)
    path += ";" + utf8(icu);
  return {
      {"APPDATA", utf8(appdata())},
      {"PROGRAMDATA", utf8(programdata())},
      {"USERPROFILE", utf8(home())},
      {"TEMP", utf8(tmpdir())},
      {"TMP", utf8(tmpdir())},
      {"TARVELO_STANDIN_LOG", utf8(standin_log())},
      {"PATH", path},
  };
}

}  // namespace tarvelo::testing
