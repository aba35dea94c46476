// The fourteen command bodies that dispatch_command calls, with the typed
// arguments it takes out of each call. A body answers its value or the Spanish
// message the page shows; dispatch.cpp turns both into the page's answer.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "commands/browser.h"           // abrir_en_navegador
#include "commands/printer_settings.h"  // leer_/guardar_config_impresora_local
#include "commands/printing.h"          // imprimir_bytes_local, estado_/listar_impresoras_local
#include "commands/window_commands.h"   // controlar_ventana_pos

namespace platform {
class AppHandle;
}

namespace tarvelo {

// The answer of leer_modo_actual; keys go out in this order.
struct ModoActual {
  std::string modo;  // "sin_configurar" without a record
  std::optional<std::string> servidor{};
  std::string ruta;
  bool pos_pantalla_completa = false;
};

// The answer of estado_servidor; keys go out in this order.
struct EstadoServidor {
  std::string servicio;  // "corriendo", "arrancando", "detenido" or "sin-servicio"
  bool sobrevive_al_cierre = false;
};

// Role, terminal and server-state commands, defined in role_commands.cpp.
std::expected<void, std::string> guardar_modo(const platform::AppHandle& app,
                                              const std::string& modo,
                                              const std::optional<std::string>& servidor);
std::expected<void, std::string> cambiar_modo(const platform::AppHandle& app);
std::expected<ModoActual, std::string> leer_modo_actual(const platform::AppHandle& app);
std::expected<std::string, std::string> cambiar_servidor_terminal(const platform::AppHandle& app,
                                                                  const std::string& servidor);
std::expected<bool, std::string> probar_servidor(const std::string& url);
std::expected<EstadoServidor, std::string> estado_servidor();
std::expected<bool, std::string> guardar_preferencia_pos_pantalla_completa(
    const platform::AppHandle& app,
    bool habilitada);

}  // namespace tarvelo
