// The shell's permission tables: which page may call which command.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/acl.h"

namespace tarvelo {

// The fourteen commands that pages call through the bridge.
inline constexpr std::array<std::string_view, 14> kShellCommands = {
    "abrir_en_navegador",
    "cambiar_modo",
    "cambiar_servidor_terminal",
    "controlar_ventana_pos",
    "estado_impresora_local",
    "estado_servidor",
    "guardar_config_impresora_local",
    "guardar_modo",
    "guardar_preferencia_pos_pantalla_completa",
    "imprimir_bytes_local",
    "leer_config_impresora_local",
    "leer_modo_actual",
    "listar_impresoras_local",
    "probar_servidor",
};

// The commands that choose or change the role or test an address: own pages only.
inline constexpr std::array<std::string_view, 3> kOwnPageOnlyCommands = {
    "cambiar_modo",
    "guardar_modo",
    "probar_servidor",
};

// The eight remote address patterns, in order; the last one is built from the
// remote-link host.
std::vector<std::string> remote_patterns();

// The shell's manifest, the platform's manifests and the resolved grants. The
// inputs are constants, so an error means a broken build and is fatal.
std::expected<platform::Acl, std::string> build_permission_tables();
// The same tables with other remote patterns: a pattern that is not a valid URL
// pattern fails the build, and the error names it.
std::expected<platform::Acl, std::string> build_permission_tables(
    const std::vector<std::string>& remote_patterns);

}  // namespace tarvelo
