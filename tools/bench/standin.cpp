// A compiled stand-in for the outside programs that the shell starts during the
// benchmark (sc.exe, icacls.exe, RawPrint.exe), so that their own start costs
// next to nothing and the figures show the shell's part. `query` answers that
// the server service runs; everything else ends at once with 0. Not a test.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "query") == 0) {
    std::printf(
        "\r\nSERVICE_NAME: %s\r\n        TYPE               : 10  WIN32_OWN_PROCESS\r\n"
        "        STATE              : 4  RUNNING\r\n        WIN32_EXIT_CODE    : 0  (0x0)\r\n\r\n",
        argv[2]);
  }
  return 0;
}
