#include "context/permissions.h"

#include <algorithm>

#include "context/product.h"
#include "platform/builtin_catalogue.h"
#include "url/pattern.h"

namespace tarvelo {
namespace {

// In the pattern texts each backslash is one character of the pattern.
constexpr std::array<std::string_view, 7> kLanPatterns = {
    R"(http://:host(10\.[0-9]+\.[0-9]+\.[0-9]+):3000/*)",
    R"(http://:host(192\.168\.[0-9]+\.[0-9]+):3000/*)",
    R"(http://:host(172\.(?:1[6-9]|2[0-9]|3[01])\.[0-9]+\.[0-9]+):3000/*)",
    R"(http://:host(127\.[0-9]+\.[0-9]+\.[0-9]+):3000/*)",
    R"(http://:host(169\.254\.[0-9]+\.[0-9]+):3000/*)",
    R"(http://:host([a-zA-Z0-9-]+):3000/*)",
    R"(http://:host([a-zA-Z0-9-]+\.local):3000/*)",
};

platform::Manifest shell_manifest() {
  platform::Manifest m;
  for (std::string_view c : kShellCommands)
    platform::add_command_permissions(m, c);
  return m;
}

bool own_pages_only(std::string_view command) {
  return std::find(kOwnPageOnlyCommands.begin(), kOwnPageOnlyCommands.end(), command) !=
         kOwnPageOnlyCommands.end();
}

platform::Grant own_grant() {
  platform::Grant g;
  g.window_labels = {std::string(kMainWindowLabel)};
  g.context = platform::Grant::Context::Local;
  return g;
}

}  // namespace

std::vector<std::string> remote_patterns() {
  std::vector<std::string> out(kLanPatterns.begin(), kLanPatterns.end());
  out.push_back("https://" + std::string(kRemoteLinkHost) + "/h/*");
  return out;
}

std::expected<platform::Acl, std::string> build_permission_tables() {
  return build_permission_tables(remote_patterns());
}

std::expected<platform::Acl, std::string> build_permission_tables(
    const std::vector<std::string>& patterns) {
  platform::Acl acl;
  acl.manifests = platform::builtin_manifests();
  acl.manifests.emplace(std::string(platform::kAppManifestKey), shell_manifest());
  acl.has_app_manifest = true;

  // A parsed pattern is immutable and shared by copies, so each pattern is
  // compiled once and every grant that names it refers to it.
  std::vector<platform::Grant> shared_grants = {own_grant()};
  for (const std::string& text : patterns) {
    auto pattern = url::UrlPattern::parse(text);
    if (!pattern)
      return std::unexpected(pattern.error());
    platform::Grant g;
    g.window_labels = {std::string(kMainWindowLabel)};
    g.context = platform::Grant::Context::Remote;
    g.remote = std::move(*pattern);
    shared_grants.push_back(std::move(g));
  }

  std::vector<std::string> commands(kShellCommands.begin(), kShellCommands.end());
  for (std::string& c : platform::default_builtin_commands())
    commands.push_back(std::move(c));
  for (const std::string& c : commands) {
    if (own_pages_only(c)) {
      acl.allowed[c] = {own_grant()};
      continue;
    }
    acl.allowed[c] = shared_grants;
  }
  return acl;
}

}  // namespace tarvelo
