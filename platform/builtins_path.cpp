#include "platform/builtins_internal.h"

#include <filesystem>
#include <system_error>

#include "os/text.h"

namespace platform::builtins_internal {
namespace {

constexpr std::string_view kUnknownDirectoryPrefix = "unknown directory ";
constexpr std::string_view kNoCurrentDirectory = "cannot read the current folder: ";

// Paths: '/'-separated text, the way pages' path helpers expect it.

std::string strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/')
    p.remove_suffix(1);
  return std::string(p);
}

std::string path_normalize(std::string_view path) {
  if (path.empty())
    return ".";
  bool absolute = path.front() == '/';
  bool trailing = path.back() == '/';
  std::vector<std::string_view> stack;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos)
      j = path.size();
    std::string_view piece = path.substr(i, j - i);
    if (piece.empty() || piece == ".") {
      // nothing
    } else if (piece == "..") {
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!absolute) {
        stack.push_back(piece);
      }
    } else {
      stack.push_back(piece);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < stack.size(); ++k) {
    if (k)
      out += '/';
    out += stack[k];
  }
  if (out.empty())
    out = ".";
  if (trailing && out != "/")
    out += '/';
  return out;
}

std::string path_join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& p : parts) {
    if (p.empty())
      continue;
    if (!joined.empty())
      joined += '/';
    joined += p;
  }
  return path_normalize(joined);
}

std::string path_dirname(std::string_view path) {
  if (path.empty())
    return ".";
  std::string p = strip_trailing_slashes(path);
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos)
    return ".";
  if (p == "/")
    return "/";
  std::string dir = p.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  return dir.empty() ? "/" : dir;
}

std::string path_basename(std::string_view path, std::string_view ext) {
  std::string p = strip_trailing_slashes(path);
  if (p == "/")
    return "";
  std::size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) {
    base.resize(base.size() - ext.size());
  }
  return base;
}

std::string path_extname(std::string_view path) {
  std::string base = path_basename(path, {});
  if (base == "." || base == "..")
    return "";
  std::size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return "";
  return base.substr(dot);
}

Result<std::string> path_resolve(const std::vector<std::string>& parts) {
  std::string acc;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty())
      continue;
    acc = acc.empty() ? *it : *it + "/" + acc;
    if (it->front() == '/')
      break;
  }
  if (acc.empty() || acc.front() != '/') {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec)
      return std::unexpected(std::string(kNoCurrentDirectory) + os::utf8_lossy(ec.message()));
    std::string base = os::path_text(cwd);
    acc = acc.empty() ? base : base + "/" + acc;
  }
  return strip_trailing_slashes(path_normalize(acc));
}

}  // namespace

Result<Json> run_path(const BuiltinEnv& env,
                      std::string_view command,
                      std::string_view name,
                      const Json& args) {
  if (name == "resolve_directory") {
    auto dir = required_string(args, command, "directory");
    if (!dir)
      return std::unexpected(dir.error());
    auto rel = optional_string(args, command, "path");
    if (!rel)
      return std::unexpected(rel.error());
    Result<std::filesystem::path> base = std::unexpected(std::string());
    if (*dir == "appData" && env.app_data_dir) {
      base = env.app_data_dir();
    } else if (*dir == "resource" && env.resource_dir) {
      base = env.resource_dir();
    } else if (*dir == "temp") {
      std::error_code ec;
      auto t = std::filesystem::temp_directory_path(ec);
      base = ec ? Result<std::filesystem::path>(std::unexpected(os::utf8_lossy(ec.message())))
                : Result<std::filesystem::path>(t);
    } else {
      return std::unexpected(std::string(kUnknownDirectoryPrefix) +
                             quoted_value(os::utf8_lossy(*dir)));
    }
    if (!base)
      return std::unexpected(os::utf8_lossy(base.error()));
    std::string text = os::path_text(*base);
    if (rel->has_value() && !(*rel)->empty())
      text = path_join({text, **rel});
    return Json(text);
  }
  if (name == "resolve") {
    auto parts = required_strings(args, command, "paths");
    if (!parts)
      return std::unexpected(parts.error());
    auto r = path_resolve(*parts);
    if (!r)
      return std::unexpected(r.error());
    return Json(*r);
  }
  if (name == "join") {
    auto parts = required_strings(args, command, "paths");
    if (!parts)
      return std::unexpected(parts.error());
    return Json(path_join(*parts));
  }
  auto path = required_string(args, command, "path");
  if (!path)
    return std::unexpected(path.error());
  if (name == "normalize")
    return Json(path_normalize(*path));
  if (name == "dirname")
    return Json(path_dirname(*path));
  if (name == "extname")
    return Json(path_extname(*path));
  if (name == "is_absolute")
    return Json(!path->empty() && path->front() == '/');
  if (name == "basename") {
    auto ext = optional_string(args, command, "ext");
    if (!ext)
      return std::unexpected(ext.error());
    return Json(path_basename(*path, ext->value_or("")));
  }
  return std::unexpected(unsupported(command));
}

}  // namespace platform::builtins_internal
