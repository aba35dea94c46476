// Parses arbitrary bytes, alone and against a few kinds of base, and checks that a parsed
// URL's serialization parses back to the same URL.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

namespace {

[[noreturn]] void fail(const char* what,
                       std::string_view input,
                       std::string_view href,
                       std::string_view again) {
  std::fprintf(stderr, "%s\ninput: %.*s\nhref:  %.*s\nagain: %.*s\n", what,
               static_cast<int>(input.size()), input.data(), static_cast<int>(href.size()),
               href.data(), static_cast<int>(again.size()), again.data());
  std::abort();
}

void check(std::string_view input, const url::Url* base) {
  auto parsed = url::parse(input, base);
  if (!parsed) {
    return;
  }
  const url::Url& u = *parsed;
  auto again = url::parse(u.href());
  if (!again) {
    fail("serialization does not parse", input, u.href(), again.error());
  }
  if (again->href() != u.href()) {
    fail("serialization parses to another URL", input, u.href(), again->href());
  }
  if (again->scheme() != u.scheme() || again->username() != u.username() ||
      again->password() != u.password() || again->host() != u.host() || again->port() != u.port() ||
      again->path() != u.path() || again->query() != u.query() ||
      again->fragment() != u.fragment() || again->has_opaque_path() != u.has_opaque_path()) {
    fail("components differ after reparsing", input, u.href(), again->href());
  }
  // Every accessor must answer without fault.
  volatile std::size_t sink = u.origin().size() + u.host_and_port().size() + u.search().size() +
                              u.hash().size() + u.protocol().size() + u.port_string().size();
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const url::Url* bases[] = {
      new url::Url(*url::parse("http://user:pass@example.org:81/a/b/c?q#f")),
      new url::Url(*url::parse("file:///C:/dir/file")),
      new url::Url(*url::parse("non-special://host/p/q")),
      new url::Url(*url::parse("sc:opaque?x")),
  };
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, nullptr);
  for (const url::Url* base : bases) {
    check(input, base);
  }
  return 0;
}
