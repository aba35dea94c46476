// Permission tables and the check that the bridge runs before every call.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/pattern.h"
#include "url/url.h"

namespace platform {

struct Grant {
  enum class Context { Local, Remote };
  std::vector<std::string> window_labels;   // glob patterns
  std::vector<std::string> webview_labels;  // glob patterns
  Context context = Context::Local;
  std::optional<url::UrlPattern> remote;  // for Context::Remote
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
};

struct Manifest {
  std::optional<std::string> default_set_description;
  std::vector<std::string> default_permissions;  // empty with no default set
  bool has_default_set = false;
  std::map<std::string, Permission> permissions;
  std::map<std::string, std::vector<std::string>> permission_sets;
};

struct Acl {
  std::map<std::string, Manifest> manifests;
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  // Without an application manifest, own pages call the application's
  // commands unchecked; remote pages and built-in commands are always checked.
  bool has_app_manifest = false;
};

// "allow-" / "deny-" and the command's name without its group, '_' as '-':
// "window:is_fullscreen" -> "allow-is-fullscreen".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);
// Adds the command's allow and deny permissions, one command each.
void add_command_permissions(Manifest& manifest, std::string_view command);

// Conventional key for the application's own manifest.
inline constexpr std::string_view kAppManifestKey = "__application__";

struct CallSite {
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_url;
};

// "Command X not allowed by ACL" when refused.
std::expected<void, std::string> check_permission(const Acl& acl, const CallSite& call);
// The same check for a caller that has parsed call.page_url already (nullptr: no URL).
std::expected<void, std::string> check_permission(const Acl& acl,
                                                  const CallSite& call,
                                                  const url::Url* page_address);

// Same scheme, host and port as the platform's own page origin.
bool is_own_origin(std::string_view url);
bool is_own_origin(const url::Url& url);

}  // namespace platform
