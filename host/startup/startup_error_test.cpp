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

}  // namespace
}  // namespace tarvelo
