// The catalogue of the platform's built-in commands ("group:name"): every
// group, its commands, and the default set that pages may be granted.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/acl.h"

namespace platform {

// Key of the base manifest, whose default set names each group's default set
// as "<group>:default"; a group's manifest is keyed by the group's name.
inline constexpr std::string_view kBuiltinManifestKey = "platform";
inline constexpr std::string_view kDefaultSetName = "default";

// The platform's internal command through which a page fetches what was sent
// to it on a channel; it passes the check without a grant.
inline constexpr std::string_view kChannelFetchCommand = "channel:fetch";

// The platform's own manifests (base and one per built-in command group) and
// the full names ("group:name") of the commands of the default set.
std::map<std::string, Manifest> builtin_manifests();
std::vector<std::string> default_builtin_commands();

// Every built-in command's full name, in the default set or not.
std::vector<std::string> all_builtin_commands();
// True for a name in one of the built-in groups ("window:close" included):
// such names belong to the platform, not to the application.
bool is_builtin_command(std::string_view command);

}  // namespace platform
