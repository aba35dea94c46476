#include "platform/acl.h"

#include <algorithm>

#include "platform/builtin_catalogue.h"
#include "platform/platform.h"
#include "url/url.h"

namespace platform {
namespace {

constexpr std::string_view kRefusalPrefix = "Command ";
constexpr std::string_view kRefusalSuffix = " not allowed by ACL";

// "*" any run (also empty), "?" any one character, everything else itself.
bool glob_match(std::string_view glob, std::string_view text) {
  // Walks both strings once and remembers just the latest star, so it needs no recursion. For
  // "*ab" against "aab" the star first takes nothing, "a" fits, "b" fails on the second "a"; the
  // star then takes one character and "ab" fits the rest.
  std::size_t g = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (g < glob.size() && (glob[g] == '?' || glob[g] == text[t])) {
      ++g;
      ++t;
    } else if (g < glob.size() && glob[g] == '*') {
      // Remember where the star stands and where its run begins; the run starts out empty and
      // grows only when a later character fails.
      star = g++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: lengthen its run by one character and try again from the glob
      // character behind it.
      g = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // The text is used up, so what is left of the glob may only be stars, which can stand for
  // nothing: "pos-" fits "po?-*" this way.
  while (g < glob.size() && glob[g] == '*')
    ++g;
  return g == glob.size();
}

// An empty list fits no label, so a grant with both label lists empty applies to no call.
bool any_glob(const std::vector<std::string>& globs, std::string_view label) {
  return std::any_of(globs.begin(), globs.end(),
                     [&](const std::string& g) { return glob_match(g, label); });
}

// The calling page as the check sees it: parsed once, no address when it is no URL.
struct Page {
  const url::Url* address = nullptr;
  bool own = false;
};

// A port that is present at all makes the origin foreign, whatever its number.
bool own_origin(const url::Url& u) {
  return u.scheme() == kOwnScheme && u.host() == std::string(kOwnHost) && !u.port().has_value();
}

// One fitting label is enough, from the window or from the webview list; the page's origin must
// fit as well. The same test serves denied and allowed grants.
bool grant_fits(const Grant& grant, const CallSite& call, const Page& page) {
  if (!any_glob(grant.window_labels, call.window_label) &&
      !any_glob(grant.webview_labels, call.webview_label)) {
    return false;
  }
  // The contexts exclude each other: an own page is turned away from a remote grant even if its
  // pattern would match the address.
  if (grant.context == Grant::Context::Local)
    return page.own;
  // The address and the pattern are tested before they are dereferenced, so a remote grant that
  // carries no pattern fits nothing.
  return !page.own && page.address && grant.remote && grant.remote->matches(*page.address);
}

bool any_fits(const std::map<std::string, std::vector<Grant>>& table,
              const CallSite& call,
              const Page& page) {
  // The lookup is by exact, case-sensitive name. A command without an entry gives false, which
  // means "not denied" for one table and "not allowed" for the other.
  auto it = table.find(std::string(call.command));
  if (it == table.end())
    return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Grant& g) { return grant_fits(g, call, page); });
}

// The identifier names the command without its group.
std::string permission_identifier(std::string_view kind, std::string_view command) {
  // Dropping the group makes identifiers unique within one manifest only: "window:close" and
  // "resources:close" both become "allow-close".
  std::size_t colon = command.rfind(':');
  std::string_view name = colon == std::string_view::npos ? command : command.substr(colon + 1);
  std::string id = std::string(kind) + "-" + std::string(name);
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

}  // namespace

std::string allow_permission(std::string_view command) {
  return permission_identifier("allow", command);
}

std::string deny_permission(std::string_view command) {
  return permission_identifier("deny", command);
}

// The permission keeps the full command name while its identifier drops the group. Adding the same
// command again replaces both entries instead of duplicating them.
void add_command_permissions(Manifest& manifest, std::string_view command) {
  Permission allow{allow_permission(command), {std::string(command)}, {}};
  Permission deny{deny_permission(command), {}, {std::string(command)}};
  manifest.permissions.insert_or_assign(allow.identifier, std::move(allow));
  manifest.permissions.insert_or_assign(deny.identifier, std::move(deny));
}

bool is_own_origin(std::string_view address) {
  auto parsed = url::parse(address);
  return parsed && own_origin(*parsed);
}

bool is_own_origin(const url::Url& address) {
  return own_origin(address);
}

std::expected<void, std::string> check_permission(const Acl& acl, const CallSite& call) {
  auto parsed = url::parse(call.page_url);
  return check_permission(acl, call, parsed ? &*parsed : nullptr);
}

std::expected<void, std::string> check_permission(const Acl& acl,
                                                  const CallSite& call,
                                                  const url::Url* page_address) {
  Page page{page_address, page_address && own_origin(*page_address)};
  auto refuse = [&] {
    return std::unexpected(std::string(kRefusalPrefix) + quoted_value(call.command) +
                           std::string(kRefusalSuffix));
  };
  if (any_fits(acl.denied, call, page))
    return refuse();
  if (call.command == kChannelFetchCommand)
    return {};
  // Without a manifest of its own the application trusts its own pages.
  if (!acl.has_app_manifest && page.own && !is_builtin_command(call.command))
    return {};
  if (any_fits(acl.allowed, call, page))
    return {};
  return refuse();
}

}  // namespace platform
