// Stand-in for RawPrint.exe <printer> <file>: copies the file it is given to
// %TARVELO_STANDIN_LOG%\RawPrint.<n>.bin (n counts the calls from 1) and
// records the call in RawPrint.jsonl: arguments, copy, size, "mode" (null:
// Windows files have no permission bits) and "dacl", the file's access list in
// SDDL. What it answers comes from RawPrint.json, which the test writes:
// { "exit": 0, "stderr": "text", "stdout": "text", "sleep_ms": 0 }.
#include <aclapi.h>
#include <sddl.h>

#include "standin.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> dacl_of(const std::wstring& file) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return std::nullopt;
  wchar_t* text = nullptr;
  std::optional<std::string> out;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    out = standin::utf8(text);
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

std::size_t lines_in(const fs::path& file) {
  std::size_t n = 0;
  bool text_on_line = false;
  for (char c : standin::read(file).value_or("")) {
    if (c == '\n') {
      n += text_on_line;
      text_on_line = false;
    } else {
      text_on_line = true;
    }
  }
  return n + text_on_line;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const fs::path dir = standin::record_dir();
  const auto config = standin::config(dir.empty() ? fs::path() : dir / "RawPrint.json");
  if (!dir.empty() && argc == 3) {
    const std::wstring file = argv[2];
    const fs::path log = dir / "RawPrint.jsonl";
    nlohmann::json record = {{"args", standin::args(argc, argv)},
                             {"copy", nullptr},
                             {"size", nullptr},
                             {"mode", nullptr},
                             {"dacl", nullptr}};
    std::error_code ec;
    auto size = fs::file_size(fs::path(file), ec);
    if (ec) {
      record["error"] = "no size: error " + std::to_string(ec.value());
    } else {
      record["size"] = size;
      if (auto dacl = dacl_of(file))
        record["dacl"] = *dacl;
      const fs::path copy = dir / ("RawPrint." + std::to_string(lines_in(log) + 1) + ".bin");
      if (CopyFileW(file.c_str(), copy.c_str(), FALSE))
        record["copy"] = standin::utf8(copy.wstring());
      else
        record["error"] = "copy failed: " + std::to_string(GetLastError());
    }
    standin::append_json(dir, "RawPrint.jsonl", record);
  }
  if (config.value("sleep_ms", 0) > 0)
    Sleep(config.value("sleep_ms", 0));
  if (argc != 3) {
    standin::err("Uso: RawPrint.exe <impresora> <archivo>\n");
    return 2;
  }
  standin::out(config.value("stdout", ""));
  standin::err(config.value("stderr", ""));
  return config.value("exit", 0);
}
