// A bare launcher on the platform: one window that loads the URL given as its
// argument and answers the command "bench" with its arguments, to tell the
// platform's own cost from the product's. Not a test.
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "url/pattern.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  std::string url = argv[1];
  platform::Context context;
  context.config.product_name = "bench";
  context.config.identifier = "org.example.platformbench";
  context.config.version = "0.0.1";
  context.config.global_bridge = true;
  platform::WindowConfig window;
  window.url = url;
  window.title = "bench";
  window.width = 1400;
  window.height = 900;
  context.config.windows = {window};
  context.bridge_script = platform::bridge_script();
  // The page's own origin may call "bench".
  std::string origin = url.substr(0, url.find('/', url.find("//") + 2));
  auto pattern = url::UrlPattern::parse(origin + "/*");
  if (!pattern) {
    std::fprintf(stderr, "pattern: %s\n", pattern.error().c_str());
    return 2;
  }
  context.acl.has_app_manifest = true;
  context.acl.allowed["bench"] = {
      platform::Grant{{"main"}, {}, platform::Grant::Context::Remote, *pattern},
      platform::Grant{{"main"}, {}, platform::Grant::Context::Local, std::nullopt}};

  platform::Builder builder;
  builder.invoke_handler([](const platform::Invoke& call, const platform::Responder& respond) {
    if (call.command != "bench")
      return false;
    respond(call.args);
    return true;
  });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  app->run();
}
