// Stand-in for a program that the shell only starts and never waits for
// (rundll32 url.dll,FileProtocolHandler <address>; cmd /C start "" "<address>";
// the program itself, started again): it opens nothing and records the call in
// %TARVELO_STANDIN_LOG%\<its own name>.jsonl, one line a call:
//   {"args": [...] (as the C runtime splits the command line),
//    "line": "what follows the program's name on its command line, as given",
//    "exe": "its own path"}
// so a test sees what a raw command line (cmd's) received verbatim.
#include "standin.h"

namespace {

// The command line without its first token, read as CommandLineToArgvW reads
// the program's name (quoted or up to a blank), and the blanks after it.
std::wstring after_program_name(std::wstring_view line) {
  std::size_t i = 0;
  if (!line.empty() && line[0] == L'"') {
    i = line.find(L'"', 1);
    i = i == std::wstring_view::npos ? line.size() : i + 1;
  } else {
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t')
      ++i;
  }
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t'))
    ++i;
  return std::wstring(line.substr(i));
}

std::wstring own_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::filesystem::path exe = own_path();
  standin::append_json(standin::record_dir(), standin::utf8(exe.stem().wstring()) + ".jsonl",
                       {{"args", standin::args(argc, argv)},
                        {"line", standin::utf8(after_program_name(GetCommandLineW()))},
                        {"exe", standin::utf8(exe.wstring())}});
  return 0;
}
