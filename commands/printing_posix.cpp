#include <string>

#include "commands/printing.h"
#include "os/private_file.h"
#include "os/text.h"

namespace tarvelo {
namespace {

constexpr std::string_view kForeignFileText =
    "ya existe un archivo ajeno o un enlace con ese nombre";

}  // namespace

std::expected<void, std::string> write_print_file(const std::filesystem::path& path,
                                                  std::string_view bytes) {
  auto written = os::write_new_private_file(path, bytes);
  if (!written)
    return std::unexpected(written.error().foreign ? std::string(kForeignFileText)
                                                   : os::utf8_lossy(written.error().system_text));
  return {};
}

}  // namespace tarvelo
