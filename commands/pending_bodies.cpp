// Stand-in definitions for the bodies of commands/bodies.h that have no module
// yet; each answers kNotYetAvailable.
//
// To land a body: define it in your own file under commands/ with exactly the
// signature of bodies.h (change the declaration there if it must differ), and
// delete its stand-in below in the same commit. dispatch.cpp needs no change.
// When the last stand-in goes, delete this file.
#include "commands/bodies.h"

namespace tarvelo {
namespace {

constexpr std::string_view kNotYetAvailable = "Comando no disponible todavía";

std::unexpected<std::string> not_yet() {
  return std::unexpected(std::string(kNotYetAvailable));
}

}  // namespace

std::expected<void, std::string> guardar_modo(const platform::AppHandle&,
                                              const std::string&,
                                              const std::optional<std::string>&) {
  return not_yet();
}

std::expected<void, std::string> cambiar_modo(const platform::AppHandle&) {
  return not_yet();
}

std::expected<ModoActual, std::string> leer_modo_actual(const platform::AppHandle&) {
  return not_yet();
}

std::expected<std::string, std::string> cambiar_servidor_terminal(const platform::AppHandle&,
                                                                  const std::string&) {
  return not_yet();
}

std::expected<bool, std::string> probar_servidor(const std::string&) {
  return not_yet();
}

std::expected<EstadoServidor, std::string> estado_servidor() {
  return not_yet();
}

std::expected<bool, std::string> guardar_preferencia_pos_pantalla_completa(
    const platform::AppHandle&,
    bool) {
  return not_yet();
}

}  // namespace tarvelo
