#include "platform/builtins_internal.h"

#include "os/text.h"

namespace platform {
namespace builtins_internal {

Result<Json> run_app(const BuiltinEnv& env,
                     std::string_view command,
                     std::string_view name,
                     const Json& args) {
  const Context& ctx = *env.context;
  if (name == "name")
    return Json(os::utf8_lossy(ctx.package.name));
  if (name == "version")
    return Json(semver_text(ctx.package.version));
  if (name == "identifier")
    return Json(os::utf8_lossy(ctx.config.identifier));
  // No installer package is known at run time.
  if (name == "bundle_type")
    return Json(nullptr);
  if (name == "platform_version")
    return Json(std::string(kPlatformVersion));
  // The backend runs one window per configured label and creates none later.
  if (name == "supports_multiple_windows")
    return Json(false);
  if (name == "register_listener")
    return add_listener(env, command, args, true);
  if (name == "remove_listener")
    return drop_listener(env, command, args, true, "id");
  return std::unexpected(unsupported(command));
}

}  // namespace builtins_internal

std::string semver_text(const SemVer& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty())
    out += "-" + v.pre_release;
  if (!v.build.empty())
    out += "+" + v.build;
  return out;
}

}  // namespace platform
