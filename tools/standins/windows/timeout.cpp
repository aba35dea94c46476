// Stand-in for `timeout /T <seconds> [/NOBREAK]`, which Wine lacks. Every run
// appends one line to %TARVELO_STANDIN_LOG%\timeout.exe.log (the arguments
// joined by single blanks); then it waits, printing nothing.
#include <cwctype>

#include "standin.h"

namespace {

bool same(const wchar_t* a, const wchar_t* b) {
  return _wcsicmp(a, b) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  standin::record_run(standin::record_dir(), "timeout.exe", standin::args(argc, argv));
  long seconds = -2;
  for (int i = 1; i < argc; ++i) {
    if (same(argv[i], L"/T") && i + 1 < argc) {
      wchar_t* end = nullptr;
      seconds = std::wcstol(argv[++i], &end, 10);
      if (*end || seconds < 0 || seconds > 99999)
        seconds = -2;
    } else if (!same(argv[i], L"/NOBREAK")) {
      seconds = -2;
      break;
    }
  }
  if (seconds < 0) {
    standin::err("ERROR: Invalid syntax. Default option is not allowed more than '1' time(s).\r\n");
    return 1;
  }
  Sleep(static_cast<DWORD>(seconds) * 1000);
  return 0;
}
