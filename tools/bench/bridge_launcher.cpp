// The shell's bridge without the rest of the shell, for the round-trip
// benchmark: the real application context (permission tables, bridge script)
// and the real command handler, with the one window opening the URL given as
// the first argument instead of the splash page. Not a test; see
// bridge_bench.sh.
#include <cstdio>
#include <string>

#include "commands/dispatch.h"
#include "context/app_context.h"
#include "pages/page_store.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  auto context = tarvelo::build_app_context(tarvelo::embedded_page_store());
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().c_str());
    return 1;
  }
  if (context->config.windows.empty()) {
    std::fprintf(stderr, "context: no window\n");
    return 1;
  }
  context->config.windows.front().url = argv[1];
  context->config.windows.front().maximized = false;

  platform::Builder builder;
  builder.invoke_handler(tarvelo::dispatch_command);
  auto app = builder.build(*std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  app->run();
}
