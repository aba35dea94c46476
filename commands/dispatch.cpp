/*
 * Turns a call from a page into a typed call of a command body and its result into one JSON
 * answer. dispatch_command finds the row by name, read_arguments checks the page's object against
 * the row's specs, and the row's adapter picks the values by position. The answer and value_of
 * overloads then build the JSON. The table is a constant built on first use, and the specs that
 * command_arguments hands out point into it. Argument errors stop a call before its body runs, and
 * exceptions become error answers.
 */
#include "commands/dispatch.h"

#include <algorithm>
#include <array>
#include <exception>
#include <type_traits>

#include "commands/bodies.h"
#include "os/text.h"
#include "records/record_json.h"

namespace tarvelo {
namespace {

using platform::Json;
using platform::Result;

constexpr std::string_view kInternalErrorText = "Error interno en el comando {}: {}";
constexpr std::string_view kInternalUnknownErrorText = "Error interno en el comando {}";
// These complete the reason after "expected", as in "invalid type: integer `5`, expected a
// string".
constexpr std::string_view kExpectedString = "a string";
constexpr std::string_view kExpectedBoolean = "a boolean";

// One call's arguments, already read by the command's specs; the handler
// takes them by position.
struct Call {
  // Both members are borrowed: the handle from the platform's call, the values from run_command,
  // which keeps them until the adapter has returned.
  const platform::AppHandle& app;
  const std::vector<ArgValue>& args;

  // These getters throw when an adapter asks for a position or type that its row's specs do not
  // give: at() for the position, std::get for the type. The compiler cannot see such a mismatch;
  // dispatch_command answers it as an internal error.
  const std::string& text(std::size_t i) const { return std::get<std::string>(args.at(i)); }
  const std::optional<std::string>& optional_text(std::size_t i) const {
    return std::get<std::optional<std::string>>(args.at(i));
  }
  bool boolean(std::size_t i) const { return std::get<bool>(args.at(i)); }
  const ConfigImpresoraLocal& printer_config(std::size_t i) const {
    return std::get<ConfigImpresoraLocal>(args.at(i));
  }
};

// Answer values keep their keys in the order the pages are promised; the
// platform's value type decides whether that order survives the bridge.
using Answer = nlohmann::ordered_json;

// A string literal would choose this overload over the std::string one, since a pointer converts
// to bool by a standard conversion. Text has to arrive as std::string.
Answer value_of(bool v) {
  return v;
}
Answer value_of(const std::string& v) {
  return v;
}
Answer value_of(const std::vector<std::string>& v) {
  return v;
}
Answer value_of(const ConfigImpresoraLocal& v) {
  return printer_config_value(v);
}
Answer value_of(const ModoActual& v) {
  Answer value = Answer::object();
  value["modo"] = v.modo;
  // The key is present even without a server: {"modo":...,"servidor":null,...}.
  value["servidor"] = v.servidor ? Answer(*v.servidor) : Answer(nullptr);
  value["ruta"] = v.ruta;
  value["pos_pantalla_completa"] = v.pos_pantalla_completa;
  return value;
}
Answer value_of(const EstadoServidor& v) {
  Answer value = Answer::object();
  value["servicio"] = v.servicio;
  value["sobrevive_al_cierre"] = v.sobrevive_al_cierre;
  return value;
}
Answer value_of(const EstadoImpresoraLocal& v) {
  Answer value = Answer::object();
  value["instalada"] = v.instalada;
  value["estado"] = v.estado;
  return value;
}
// The templates below find the overloads by ordinary lookup where they are defined, so an overload
// for another type, above all a standard one, has to be declared above them.
template <class T>
Answer value_of(const std::optional<T>& v) {
  return v ? value_of(*v) : Answer(nullptr);
}

// For results that carry no error of their own. A std::expected goes to the more specialized
// overload below, where its error becomes the call's error.
template <class T>
Result<Json> answer(const T& value) {
  return Json(value_of(value));
}
template <class T>
Result<Json> answer(const std::expected<T, std::string>& result) {
  if (!result)
    return std::unexpected(os::utf8_lossy(result.error()));
  // A void success has no value to convert, so the page gets null. The other branch must be
  // discarded at compile time, as value_of cannot take void.
  if constexpr (std::is_void_v<T>)
    return Json(nullptr);
  else
    return Json(value_of(*result));
}

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  // A plain function pointer, so an adapter may capture nothing and gets what it needs through
  // Call.
  Result<Json> (*run)(const Call&);
};

constexpr ArgType kText = ArgType::Text;
constexpr ArgType kOptionalText = ArgType::OptionalText;
constexpr ArgType kBoolean = ArgType::Boolean;
constexpr ArgType kPrinterConfig = ArgType::PrinterConfig;

// One row per command: its name, the keys it reads in order, and the adapter
// that hands them to the body declared in bodies.h.
const std::array<Command, 14>& commands() {
  // Built once and kept to the end of the program, so pointers and spans into it stay valid. The
  // size must follow the rows: with one row fewer it would still compile, leaving an entry with an
  // empty name and a null run that an empty command name would match.
  static const std::array<Command, 14> table = {{
      {"guardar_modo",
       {{"modo", kText}, {"servidor", kOptionalText}},
       [](const Call& c) { return answer(guardar_modo(c.app, c.text(0), c.optional_text(1))); }},
      {"cambiar_modo", {}, [](const Call& c) { return answer(cambiar_modo(c.app)); }},
      {"leer_modo_actual", {}, [](const Call& c) { return answer(leer_modo_actual(c.app)); }},
      {"cambiar_servidor_terminal",
       {{"servidor", kText}},
       [](const Call& c) { return answer(cambiar_servidor_terminal(c.app, c.text(0))); }},
      {"probar_servidor",
       {{"url", kText}},
       [](const Call& c) { return answer(probar_servidor(c.text(0))); }},
      {"estado_servidor", {}, [](const Call&) { return answer(estado_servidor()); }},
      {"guardar_preferencia_pos_pantalla_completa",
       {{"habilitada", kBoolean}},
       [](const Call& c) {
         // Index 0 is the place of "habilitada" in the specs above; reordering a row's keys means
         // changing its indexes too.
         return answer(guardar_preferencia_pos_pantalla_completa(c.app, c.boolean(0)));
       }},
      {"controlar_ventana_pos",
       {{"accion", kText}},
       [](const Call& c) { return answer(controlar_ventana_pos(c.app, c.text(0))); }},
      {"abrir_en_navegador",
       {{"url", kText}},
       [](const Call& c) { return answer(abrir_en_navegador(c.text(0))); }},
      {"imprimir_bytes_local",
       {{"impresora", kText}, {"datosHex", kText}},
       [](const Call& c) { return answer(imprimir_bytes_local(c.app, c.text(0), c.text(1))); }},
      {"leer_config_impresora_local",
       {},
       [](const Call& c) { return answer(leer_config_impresora_local(c.app)); }},
      {"guardar_config_impresora_local",
       {{"cfg", kPrinterConfig}},
       [](const Call& c) {
         return answer(guardar_config_impresora_local(c.app, c.printer_config(0)));
       }},
      {"estado_impresora_local",
       {{"impresora", kText}},
       [](const Call& c) { return answer(estado_impresora_local(c.text(0))); }},
      {"listar_impresoras_local",
       {},
       [](const Call&) { return answer(listar_impresoras_local()); }},
  }};
  return table;
}

const Command* find_command(std::string_view name) {
  const auto& table = commands();
  auto it =
      std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
  // The address of the table's own entry, not of a copy, so callers may keep it.
  return it == table.end() ? nullptr : &*it;
}

Result<Json> run_command(const Command& command, const platform::Invoke& call) {
  auto args = read_arguments(command.name, command.args, call.args);
  if (!args)
    return std::unexpected(args.error());
  // The values live in args until run returns; Call refers to them without copying.
  return command.run(Call{call.app, *args});
}

}  // namespace

// A command without arguments gives an empty span, an unknown name gives nullopt; callers must
// tell the two apart.
std::optional<std::span<const ArgSpec>> command_arguments(std::string_view command) {
  const Command* found = find_command(command);
  if (found == nullptr)
    return std::nullopt;
  return std::span<const ArgSpec>(found->args);
}

// On success there is one value per spec, at the same index, which the adapters rely on. For
// guardar_modo, {"modo":"terminal"} gives the text "terminal" at 0 and an empty optional at 1.
platform::Result<std::vector<ArgValue>> read_arguments(std::string_view command,
                                                       std::span<const ArgSpec> specs,
                                                       const platform::Json& args) {
  std::vector<ArgValue> values;
  for (const ArgSpec& spec : specs) {
    // Stays null when the key is missing, which differs from a key whose value is JSON null.
    // Arguments that are no object count as having no keys.
    const Json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end())
        v = &*it;
    }
    auto fail = [&](std::string reason) -> platform::Result<std::vector<ArgValue>> {
      return std::unexpected(platform::invalid_args_text(command, spec.key, reason));
    };
    // Past this check v is null for OptionalText alone, so the other cases may dereference it.
    if (v == nullptr && spec.type != ArgType::OptionalText)
      return std::unexpected(platform::missing_key_text(command, spec.key));
    switch (spec.type) {
      case ArgType::Text:
        if (!v->is_string())
          return fail(invalid_type_reason(*v, kExpectedString));
        values.emplace_back(std::in_place_type<std::string>, v->get<std::string>());
        break;
      case ArgType::OptionalText:
        if (v == nullptr || v->is_null()) {
          values.emplace_back(std::in_place_type<std::optional<std::string>>);
          break;
        }
        if (!v->is_string())
          return fail(invalid_type_reason(*v, kExpectedString));
        // Stored as an optional even when text is present, because optional_text asks for exactly
        // that alternative. An empty string counts as present.
        values.emplace_back(std::in_place_type<std::optional<std::string>>, v->get<std::string>());
        break;
      case ArgType::Boolean:
        if (!v->is_boolean())
          return fail(invalid_type_reason(*v, kExpectedBoolean));
        values.emplace_back(std::in_place_type<bool>, v->get<bool>());
        break;
      case ArgType::PrinterConfig: {
        // A JSON null gets here too; the deserializer refuses it, and its text becomes the reason
        // given for the key.
        auto config = deserialize_printer_config(*v);
        if (!config)
          return fail(config.error());
        values.emplace_back(std::in_place_type<ConfigImpresoraLocal>, *std::move(config));
        break;
      }
    }
  }
  return values;
}

bool dispatch_command(const platform::Invoke& call, const platform::Responder& respond) {
  const Command* command = find_command(call.command);
  if (command == nullptr)
    return false;
  Result<Json> result;
  // No exception may cross into the platform or leave the page unanswered.
  try {
    result = run_command(*command, call);
  } catch (const std::exception& e) {
    result = std::unexpected(os::fill(kInternalErrorText, command->name, os::utf8_lossy(e.what())));
  } catch (...) {
    result = std::unexpected(os::fill(kInternalUnknownErrorText, command->name));
  }
  // Outside the try block, so an exception thrown by the responder cannot lead to a second answer.
  respond(std::move(result));
  return true;
}

}  // namespace tarvelo
