// The print body's ties to the running application, apart from the rest so
// the printing rules build and test without a window platform.
#include "commands/printing.h"
#include "os/system.h"
#include "os/text.h"
#include "platform/platform.h"

namespace tarvelo {

PrintSetup default_print_setup(const platform::AppHandle& app) {
  PrintSetup setup;
  if (auto dir = app.resource_dir())
    setup.resource_dir = *dir;
  if (auto exe = os::current_exe())
    setup.exe_path = *exe;
  setup.dev_dir = os::path_from_utf8(TARVELO_DEV_TOOLS_DIR);
  setup.temp_dir = os::temp_dir();
  setup.now_millis = os::unix_millis;
  return setup;
}

std::expected<void, std::string> imprimir_bytes_local(const platform::AppHandle& app,
                                                      const std::string& impresora,
                                                      const std::string& datos_hex) {
  return print_local(default_print_setup(app), impresora, datos_hex);
}

}  // namespace tarvelo
