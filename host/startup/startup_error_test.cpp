#include <gtest/gtest.h>

#include "host/startup/startup_error.h"

namespace tarvelo {
namespace {

TEST(StartupError, ShownTextReplacesOnlyTheExactWord) {
  struct Case {
    std::string message, shown;
  } cases[] = {
      {"PostgreSQL no está configurado. Reinstalá Tarvelo como administrador.",
       "No se pudo iniciar Tarvelo. PostgreSQL no está configurado. Revisá la instalación o "
       "reinstalá Tarvelo como administrador."},
      {"reinstalá o Reinstalar", "No se pudo iniciar Tarvelo. reinstalá o Reinstalar"},
      {"ReinstaláReinstalá",
       "No se pudo iniciar Tarvelo. Revisá la instalación o reinstaláRevisá "
       "la instalación o reinstalá"},
      {"", "No se pudo iniciar Tarvelo. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(startup_error_text(c.message), c.shown);
  }
}

TEST(StartupError, ScriptCarriesTheTextAsAJsonLiteral) {
  const std::string head =
      "(() => { const spinner = document.querySelector('.spinner'); if (spinner) "
      "spinner.style.display = 'none'; const status = document.getElementById('status') || "
      "document.getElementById('estadoGeneral'); if (status) { status.textContent = ";
  const std::string tail =
      "; status.classList.add('error'); status.classList.add('mal'); status.style.display = "
      "'block'; } })()";
  struct Case {
    std::string text, literal;
  } cases[] = {
      {"a \"b\" \\ c\nd\te\x01 ñ", "\"a \\\"b\\\" \\\\ c\\nd\\te\\u0001 ñ\""},
      {"</script>'", "\"</script>'\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(startup_error_script(c.text), head + c.literal + tail);
  }
}

}  // namespace
}  // namespace tarvelo
