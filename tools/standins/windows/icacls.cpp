// Stand-in for the Windows permission tool. Every run appends one line to
// %TARVELO_STANDIN_LOG%\icacls.exe.log (the arguments joined by single blanks)
// and leaves its environment in icacls.exe.env; it changes nothing.
#include "standin.h"

int wmain(int argc, wchar_t** argv) {
  const auto args = standin::args(argc, argv);
  standin::record_run(standin::record_dir(), "icacls.exe", args);
  standin::out("processed file: " + (args.empty() ? std::string() : args[0]) +
               "\r\nSuccessfully processed 1 files; Failed processing 0 files\r\n");
  return 0;
}
