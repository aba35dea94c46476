// What the Windows stand-ins share: UTF-16 in, UTF-8 records out, in the
// folder that TARVELO_STANDIN_LOG names (nothing is recorded when it is unset),
// and raw bytes on the standard streams so that "\r\n" stays as written.
#pragma once

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

inline std::string utf8(std::wstring_view text) {
  if (text.empty())
    return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

inline std::wstring wide(std::string_view text) {
  if (text.empty())
    return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::optional<std::wstring> env(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0)
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                    : std::optional<std::wstring>(L"");
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

// The record folder; empty when the test gave none.
inline std::filesystem::path record_dir() {
  return std::filesystem::path(env(L"TARVELO_STANDIN_LOG").value_or(L""));
}

inline std::optional<std::string> read(const std::filesystem::path& file) {
  FILE* f = _wfopen(file.c_str(), L"rb");
  if (!f)
    return std::nullopt;
  std::string text;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
    text.append(buf, n);
  fclose(f);
  return text;
}

inline void write(const std::filesystem::path& file, std::string_view text, bool append = false) {
  FILE* f = _wfopen(file.c_str(), append ? L"ab" : L"wb");
  if (!f)
    return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// A steering file's word, with blanks and line ends taken out (as `tr -d ' \r\n'`).
inline std::optional<std::string> word(const std::filesystem::path& file) {
  auto text = read(file);
  if (!text)
    return std::nullopt;
  std::string out;
  for (char c : *text)
    if (c != ' ' && c != '\r' && c != '\n')
      out += c;
  return out;
}

// A JSON steering file; an absent or broken one steers nothing.
inline nlohmann::json config(const std::filesystem::path& file) {
  auto j = nlohmann::json::parse(read(file).value_or(""), nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

inline std::vector<std::string> args(int argc, wchar_t** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i)
    out.push_back(utf8(argv[i]));
  return out;
}

// The arguments joined by single blanks, as a shell's "$*".
inline std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args)
    out += (out.empty() ? "" : " ") + a;
  return out;
}

// The environment as NAME=VALUE pairs, without the per-drive "=C:" entries.
inline std::vector<std::pair<std::string, std::string>> environment() {
  std::vector<std::pair<std::string, std::string>> out;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring_view entry(p);
    auto eq = entry.find(L'=', 1);
    if (entry[0] == L'=' || eq == std::wstring_view::npos)
      continue;
    out.emplace_back(utf8(entry.substr(0, eq)), utf8(entry.substr(eq + 1)));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

// The environment as `env` prints it, one NAME=VALUE a line.
inline std::string env_text() {
  std::string out;
  for (const auto& [name, value] : environment())
    out += name + "=" + value + "\n";
  return out;
}

inline std::string cwd() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring dir(n, L'\0');
  dir.resize(GetCurrentDirectoryW(n, dir.data()));
  return utf8(dir);
}

inline void put(DWORD stream, std::string_view bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
            nullptr);
}
inline void out(std::string_view bytes) {
  put(STD_OUTPUT_HANDLE, bytes);
}
inline void err(std::string_view bytes) {
  put(STD_ERROR_HANDLE, bytes);
}

// The shell stand-ins' record: the arguments a line in <name>.log, the
// environment in <name>.env.
inline void record_run(const std::filesystem::path& dir,
                       const std::string& name,
                       const std::vector<std::string>& args) {
  if (dir.empty())
    return;
  write(dir / (name + ".log"), joined(args) + "\n", true);
  write(dir / (name + ".env"), env_text());
}

inline void append_json(const std::filesystem::path& dir,
                        const std::string& file,
                        const nlohmann::json& record) {
  if (!dir.empty())
    write(dir / file, record.dump() + "\n", true);
}

}  // namespace standin
