/*
 * Holds the command table and the argument reader to a second, hand-written list of the commands,
 * and checks how calls are answered. dispatch() plays the platform: it builds a call with null
 * handles, counts the answers and keeps the last one. Tests that use it must therefore stop at the
 * arguments or reach bodies that take no application handle. Tests of accepted values for other
 * commands call read_arguments directly, through read() and read_error(), so no body runs.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include "context/permissions.h"
#include "os/text.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::IsOk;

using testing::TempDirTest;

using platform::Json;
using platform::Result;

// Kept apart from the table in dispatch.cpp, so a changed name, key, order or type fails here
// until both sides agree.
struct ExpectedCommand {
  std::string_view name;
  std::vector<ArgSpec> args;
};

// The commands as the pages know them: names, keys in order, types.
const std::vector<ExpectedCommand>& expected_commands() {
  using enum ArgType;
  static const std::vector<ExpectedCommand> table = {
      {"guardar_modo", {{"modo", Text}, {"servidor", OptionalText}}},
      {"cambiar_modo", {}},
      {"leer_modo_actual", {}},
      {"cambiar_servidor_terminal", {{"servidor", Text}}},
      {"probar_servidor", {{"url", Text}}},
      {"estado_servidor", {}},
      {"guardar_preferencia_pos_pantalla_completa", {{"habilitada", Boolean}}},
      {"controlar_ventana_pos", {{"accion", Text}}},
      {"abrir_en_navegador", {{"url", Text}}},
      {"imprimir_bytes_local", {{"impresora", Text}, {"datosHex", Text}}},
      {"leer_config_impresora_local", {}},
      {"guardar_config_impresora_local", {{"cfg", PrinterConfig}}},
      {"estado_impresora_local", {{"impresora", Text}}},
      {"listar_impresoras_local", {}},
  };
  return table;
}

// A value that read_arguments accepts for the type. The printer configuration uses its shortest
// array form, a printer name alone.
Json valid_value(ArgType type) {
  switch (type) {
    case ArgType::Text:
    case ArgType::OptionalText:
      return "x";
    case ArgType::Boolean:
      return true;
    case ArgType::PrinterConfig:
      return Json::array({"E"});
  }
  // No enumerator gets here, but a value outside the enum would, and the function has to return
  // something.
  return nullptr;
}

// The words after "expected" in the refusal of a value of the wrong type; an optional text is
// described like a plain one.
std::string_view expected_type(ArgType type) {
  return type == ArgType::Boolean         ? "a boolean"
         : type == ArgType::PrinterConfig ? "a ConfigImpresoraLocal object or array"
                                          : "a string";
}

Json valid_args(const ExpectedCommand& c) {
  // Begins as an object so that a command without keys sends {} and not null.
  Json args = Json::object();
  for (const ArgSpec& spec : c.args)
    args[spec.key] = valid_value(spec.type);
  return args;
}

// A call from the platform. The handles lead nowhere: a test that reaches a
// body needing the application would crash, which no case below may do.
struct Dispatched {
  bool handled = false;
  // Counted apart from handled, so that an answer to an unhandled call or a second answer would
  // show. With a count of 0, answer is still its default and says nothing about the call.
  int answers = 0;
  Result<Json> answer;
};

Dispatched dispatch(std::string command, Json args) {
  platform::Invoke call{std::move(command), std::move(args), platform::Window(nullptr),
                        "app://localhost/index.html", platform::AppHandle(nullptr)};
  Dispatched d;
  // Capturing the local by reference works because dispatch_command responds before it returns.
  d.handled = dispatch_command(call, [&](Result<Json> a) {
    ++d.answers;
    d.answer = std::move(a);
  });
  return d;
}

TEST(CommandTable, FourteenCommandsWithTheirKeys) {
  for (const ExpectedCommand& c : expected_commands()) {
    SCOPED_TRACE(c.name);
    auto specs = command_arguments(c.name);
    ASSERT_TRUE(specs.has_value());
    // Has to stop the test on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(specs->size(), c.args.size());
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ((*specs)[i].key, c.args[i].key);
      EXPECT_EQ((*specs)[i].type, c.args[i].type);
    }
  }
}

TEST(CommandTable, TheNamesThePermissionTablesGrant) {
  // Equal counts, together with each granted name being known, make the two sets the same as long
  // as no granted name is repeated.
  ASSERT_EQ(kShellCommands.size(), expected_commands().size());
  for (std::string_view name : kShellCommands) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(command_arguments(name).has_value());
  }
}

TEST(DispatchCommand, OtherNamesAreNotHandled) {
  // Near misses of a real name come first: one capital, a blank after or before, all capitals.
  // They show that names are neither trimmed nor folded.
  for (const char* name : {"guardar_Modo", "guardar_modo ", " guardar_modo", "GUARDAR_MODO", "",
                           "app:name", "restaurar_ultimo_respaldo"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(command_arguments(name).has_value());
    // The arguments would suit guardar_modo, so the name alone decides the outcome.
    auto d = dispatch(name, {{"modo", "servidor"}});
    EXPECT_FALSE(d.handled);
    EXPECT_EQ(d.answers, 0);
  }
  // 12 letters and a NUL. The length is given because a plain literal would lose the NUL and
  // become the real name.
  EXPECT_FALSE(dispatch(std::string("guardar_modo\0", 13), {{"modo", "servidor"}}).handled);
}

// Breaks one key at a time while the others stay valid, so the message has to name that key. For
// "servidor" of guardar_modo it reads "invalid args `servidor` for command `guardar_modo`: invalid
// type: integer `5`, expected a string".
TEST(DispatchCommand, MissingAndMistypedArgumentsStopBeforeTheBody) {
  for (const ExpectedCommand& c : expected_commands()) {
    for (const ArgSpec& spec : c.args) {
      std::string trace = std::string(c.name) + " " + std::string(spec.key);
      SCOPED_TRACE(trace);
      std::string prefix = "invalid args `" + std::string(spec.key) + "` for command `" +
                           std::string(c.name) + "`: ";
      Json args = valid_args(c);
      // No argument type accepts an integer, so this one value is wrong for each key and the body
      // is not reached.
      args[spec.key] = 5;
      auto mistyped = dispatch(std::string(c.name), args);
      ASSERT_TRUE(mistyped.handled);
      EXPECT_EQ(mistyped.answers, 1);
      ASSERT_FALSE(mistyped.answer.has_value());
      EXPECT_EQ(mistyped.answer.error(), prefix + "invalid type: integer `5`, expected " +
                                             std::string(expected_type(spec.type)));
      // Leaving out an optional text is valid: the call would go on to the body with a null
      // handle.
      if (spec.type == ArgType::OptionalText)
        continue;
      args.erase(std::string(spec.key));
      auto missing = dispatch(std::string(c.name), args);
      ASSERT_FALSE(missing.answer.has_value());
      EXPECT_EQ(missing.answer.error(), prefix + "command " + std::string(c.name) +
                                            " missing required key " + std::string(spec.key));
    }
  }
}

TEST(ReadArguments, KeysNoCommandNamesAreIgnored) {
  for (const ExpectedCommand& c : expected_commands()) {
    SCOPED_TRACE(c.name);
    Json args = valid_args(c);
    auto plain = read_arguments(c.name, *command_arguments(c.name), args);
    args["app"] = {{"label", "main"}};
    // Differs from "modo" in case alone; keys are matched exactly, so it neither replaces nor
    // spoils the real one.
    args["Modo"] = 1;
    auto extra = read_arguments(c.name, *command_arguments(c.name), args);
    ASSERT_TRUE(plain.has_value() && extra.has_value());
    // Compares the values with their variant alternatives, so a text stored as an optional text
    // would count as different.
    EXPECT_EQ(*plain, *extra);
  }
}

TEST(DispatchCommand, TheFirstFailingArgumentIsNamed) {
  // Both required keys are missing here, and the first in the command's order is reported.
  auto both = dispatch("imprimir_bytes_local", {{"datos_hex", "1b40"}});
  EXPECT_EQ(both.answer.error(),
            "invalid args `impresora` for command `imprimir_bytes_local`: command "
            "imprimir_bytes_local missing required key impresora");
  // datos_hex is not taken as another spelling of datosHex; it is ignored like any unknown key.
  auto snake = dispatch("imprimir_bytes_local", {{"impresora", "E"}, {"datos_hex", "1b40"}});
  EXPECT_EQ(snake.answer.error(),
            "invalid args `datosHex` for command `imprimir_bytes_local`: command "
            "imprimir_bytes_local missing required key datosHex");
  // servidor has the wrong type, but modo comes first in the specs and is missing, so servidor is
  // not looked at.
  auto later = dispatch("guardar_modo", {{"servidor", 3000}});
  EXPECT_EQ(later.answer.error(),
            "invalid args `modo` for command `guardar_modo`: command guardar_modo missing "
            "required key modo");
}

// Answers an empty list after a failed read, so callers should use at() or check the size first:
// at() throws where [] would read past the end.
std::vector<ArgValue> read(std::string_view command, const Json& args) {
  auto values = read_arguments(command, *command_arguments(command), args);
  EXPECT_THAT(values, IsOk());
  return values.value_or(std::vector<ArgValue>{});
}

// A read that succeeds fails the test here and yields an empty text, so the caller's comparison
// fails too.
std::string read_error(std::string_view command, const Json& args) {
  auto values = read_arguments(command, *command_arguments(command), args);
  EXPECT_FALSE(values.has_value());
  return values.has_value() ? "" : values.error();
}

TEST(ReadArguments, OptionalTextsAndUntrimmedTexts) {
  using Optional = std::optional<std::string>;
  // The blanks around the text must survive reading, and the absent servidor still takes its place
  // at index 1.
  auto missing = read("guardar_modo", {{"modo", " terminal "}});
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(std::get<std::string>(missing[0]), " terminal ");
  EXPECT_EQ(std::get<Optional>(missing[1]), std::nullopt);
  auto null = read("guardar_modo", {{"modo", "terminal"}, {"servidor", nullptr}});
  EXPECT_EQ(std::get<Optional>(null.at(1)), std::nullopt);
  // An empty text stays distinct from none: the reader passes it on as a present value.
  auto empty = read("guardar_modo", {{"modo", "terminal"}, {"servidor", ""}});
  EXPECT_EQ(std::get<Optional>(empty.at(1)), Optional(""));
  EXPECT_EQ(read_error("guardar_modo", {{"modo", "terminal"}, {"servidor", false}}),
            "invalid args `servidor` for command `guardar_modo`: invalid type: boolean `false`, "
            "expected a string");
  // For a required key, null is a value of the wrong type, not a missing key, so the message
  // differs from the one for an absent key.
  EXPECT_EQ(read_error("probar_servidor", {{"url", nullptr}}),
            "invalid args `url` for command `probar_servidor`: invalid type: null, expected a "
            "string");
}

TEST(ReadArguments, BooleansAreStrict) {
  const std::string prefix =
      "invalid args `habilitada` for command `guardar_preferencia_pos_pantalla_completa`: ";
  // Values that looser rules might take as true or false: a text, a number, null and a list
  // holding a boolean.
  const std::pair<Json, std::string> refused[] = {
      {"true", R"(invalid type: string "true", expected a boolean)"},
      {1, "invalid type: integer `1`, expected a boolean"},
      {nullptr, "invalid type: null, expected a boolean"},
      {Json::array({true}), "invalid type: sequence, expected a boolean"},
  };
  for (const auto& [value, reason] : refused) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(read_error("guardar_preferencia_pos_pantalla_completa", {{"habilitada", value}}),
              prefix + reason);
  }
  // A false that was sent is a value like true and must not be taken for a missing one.
  auto values = read("guardar_preferencia_pos_pantalla_completa", {{"habilitada", false}});
  EXPECT_EQ(std::get<bool>(values.at(0)), false);
}

TEST(ReadArguments, PrinterConfigInEitherForm) {
  const std::string prefix = "invalid args `cfg` for command `guardar_config_impresora_local`: ";
  // The array form goes by position; elements left out keep the defaults of ConfigImpresoraLocal.
  auto array = read("guardar_config_impresora_local", {{"cfg", Json::array({"Caja"})}});
  EXPECT_EQ(std::get<ConfigImpresoraLocal>(array.at(0)),
            ConfigImpresoraLocal{.printer_name = "Caja"});
  // A null cut_paper leaves the default, and the unknown key "x" is ignored.
  auto object = read("guardar_config_impresora_local",
                     {{"cfg", {{"printer_name", "Caja"}, {"cut_paper", nullptr}, {"x", 1}}}});
  EXPECT_EQ(std::get<ConfigImpresoraLocal>(object.at(0)),
            ConfigImpresoraLocal{.printer_name = "Caja"});
  EXPECT_EQ(read_error("guardar_config_impresora_local", {{"cfg", nullptr}}),
            prefix + "invalid type: null, expected a ConfigImpresoraLocal object or array");
  // One element too many refuses the whole array, even though the surplus is null.
  EXPECT_EQ(read_error("guardar_config_impresora_local",
                       {{"cfg", Json::array({"a", nullptr, nullptr, nullptr, nullptr})}}),
            prefix + "invalid length 5, expected an array of 1 to 4 elements");
  EXPECT_EQ(read_error("guardar_config_impresora_local", {{"cfg", {{"name", "Caja"}}}}),
            prefix + "missing field `printer_name`");
  // The fault lies in cut_paper, but the message names cfg, the key the command reads; the reason
  // inside comes from the deserializer.
  EXPECT_EQ(read_error("guardar_config_impresora_local",
                       {{"cfg", {{"printer_name", "Caja"}, {"cut_paper", "true"}}}}),
            prefix + R"(invalid type: string "true", expected a boolean)");
}

// Bodies that answer without the application handle: the browser link's
// refusals and the status query of a blank printer name.
class DispatchBodyTest : public TempDirTest {
 protected:
  // A refused address writes to the startup log, so the folder variables point to the test's own
  // directory before any body runs.
  void SetUp() override {
    for (const char* name : {"APPDATA", "HOME", "TMPDIR", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
      env_.set(name, os::path_to_utf8(dir_));
  }
  testing::ScopedEnv env_;
};

TEST_F(DispatchBodyTest, AnAppKeyChangesNothing) {
  // The ftp scheme is refused before any launcher is tried, so this body runs to its end without
  // opening a browser.
  auto plain = dispatch("abrir_en_navegador", {{"url", "ftp://tienda.local/"}});
  auto with_app = dispatch("abrir_en_navegador",
                           {{"url", "ftp://tienda.local/"}, {"app", {{"label", "main"}}}});
  ASSERT_TRUE(plain.handled);
  EXPECT_EQ(plain.answers, 1);
  // A refusal is a successful answer with the value false, not an error.
  EXPECT_EQ(plain.answer, Result<Json>(false));
  EXPECT_EQ(with_app.answer, plain.answer);
}

TEST_F(DispatchBodyTest, ABodysErrorIsTheAnswer) {
  // The reader takes a blank text as it is, so the refusal here comes from the body and reaches
  // the page without the "invalid args" prefix.
  auto d = dispatch("estado_impresora_local", {{"impresora", " \t"}});
  ASSERT_TRUE(d.handled);
  EXPECT_EQ(d.answers, 1);
  EXPECT_EQ(d.answer, Result<Json>(std::unexpected("No se indicó la impresora a consultar.")));
}

// The pages read the answers' keys in the order the records promise; a plain
// (sorted) JSON object would put "estado" before "instalada".
TEST(DispatchCommand, AnswersKeepTheirKeyOrderOnTheWire) {
  testing::StandinEnv env;
  env.add_standin("powershell");
  env.configure("powershell", {{"printers", {{{"name", "EPSON"}, {"status", "Normal"}}}}});

  auto status = dispatch("estado_impresora_local", {{"impresora", " EPSON "}});
  ASSERT_THAT(status.answer, IsOk());
  // Compares the written text, where the order of the keys counts.
  EXPECT_EQ(status.answer->dump(), R"({"instalada":true,"estado":"Normal"})");

  // A printer that is not there is an ordinary answer with instalada false, not an error.
  auto missing = dispatch("estado_impresora_local", {{"impresora", "Otra"}});
  ASSERT_THAT(missing.answer, IsOk());
  EXPECT_EQ(missing.answer->dump(), R"({"instalada":false,"estado":"no instalada"})");

  auto names = dispatch("listar_impresoras_local", Json::object());
  ASSERT_THAT(names.answer, IsOk());
  EXPECT_EQ(names.answer->dump(), R"(["EPSON"])");
}

}  // namespace
}  // namespace tarvelo
