/*
 * Checks the failure texts, the destination for each role and the case where the window is left
 * alone. The handle helper runs handle_load_failure on a world of plain lambdas and returns what
 * was logged and evaluated, so the tests compare whole log lines and whole scripts without a real
 * window.
 */
#include "host/load_failure.h"

#include <gtest/gtest.h>

namespace tarvelo {
namespace {

using Reason = platform::LoadFailure::Reason;
using Lines = std::vector<std::string>;

struct Outcome {
  Lines log, scripts;
};

// The lambdas write into out by reference. That works because handle_load_failure calls them
// before it returns, so out is complete when it is handed back.
Outcome handle(const platform::LoadFailure& failure, std::optional<ModoConfig> role) {
  Outcome out;
  LoadFailureWorld world;
  world.read_role = [role] { return role; };
  world.log = [&](std::string_view line) { out.log.emplace_back(line); };
  world.eval = [&](std::string script) { out.scripts.push_back(std::move(script)); };
  handle_load_failure(world, failure);
  return out;
}

// This address differs from the failed ones in the tests, so an s parameter taken from the failure
// instead of the role would show up as a mismatch.
const ModoConfig kTerminal{"terminal", "http://127.0.0.5:3000"};
const ModoConfig kServer{"servidor"};

// The detail "x" is passed in each case and is absent from each expected message: the engine's own
// text must not reach the page.
TEST(LoadFailure, TheReasonIsSaidInSpanish) {
  struct Case {
    Reason reason;
    std::string message;
  } cases[] = {
      // What the engine reports when the server's name does not resolve.
      {Reason::NameNotResolved,
       "La página http://caja1:3000/ no abrió: no se encontró el nombre del servidor en la red."},
      {Reason::ConnectionFailed,
       "La página http://caja1:3000/ no abrió: el servidor no aceptó la conexión."},
      {Reason::BadResponse,
       "La página http://caja1:3000/ no abrió: el servidor cortó la conexión o no respondió como "
       "un servidor web."},
      {Reason::BadRedirect,
       "La página http://caja1:3000/ no abrió: el servidor la redirigió a una dirección que no "
       "es http ni https."},
      {Reason::Other, "La página http://caja1:3000/ no abrió: la carga falló."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(load_failure_message({"http://caja1:3000/", c.reason, "x"}), c.message);
}

TEST(LoadFailure, TheWindowGoesBackToTheRolesOwnPage) {
  const platform::LoadFailure failure{"http://caja1:3000/", Reason::NameNotResolved,
                                      "Error resolving “caja1”: Name or service not known"};
  Outcome terminal = handle(failure, kTerminal);
  EXPECT_EQ(terminal.log,
            Lines{"No se pudo cargar http://caja1:3000/ (Error resolving “caja1”: Name or service "
                  "not known): la ventana vuelve a conectando.html"});
  // Encoding is by UTF-8 byte: "ó" becomes %C3%B3, a space %20 and "://" %3A%2F%2F, while the full
  // stop stays as it is. The ampersand before s is the one left bare, because it separates the two
  // parameters.
  EXPECT_EQ(
      terminal.scripts,
      Lines{"window.location.replace(\"app://localhost/conectando.html?fallo=La%20p%C3%A1gina%"
            "20http%3A%2F%2Fcaja1%3A3000%2F%20no%20abri%C3%B3%3A%20no%20se%20encontr%C3%B3%"
            "20el%20nombre%20del%20servidor%20en%20la%20red.&s=http%3A%2F%2F127.0.0.5%"
            "3A3000\")"});

  const platform::LoadFailure local{"http://localhost:3000/", Reason::ConnectionFailed, "x"};
  // A server record and no record at all must give the same result, since the splash page is the
  // fallback for whatever is not a terminal.
  for (const std::optional<ModoConfig>& role :
       {std::optional(kServer), std::optional<ModoConfig>()}) {
    Outcome server = handle(local, role);
    EXPECT_EQ(server.log, Lines{"No se pudo cargar http://localhost:3000/ (x): la ventana vuelve a "
                                "index.html"});
    // Here the message carries the start-up error prefix, and reintentar holds the backend's
    // address without the trailing slash of the failed one, which shows that it is not copied from
    // the failure.
    EXPECT_EQ(
        server.scripts,
        Lines{"window.location.replace(\"app://localhost/"
              "index.html?error=No%20se%20pudo%20iniciar%20Tarvelo.%20La%20p%C3%A1gina%20http%"
              "3A%2F%2Flocalhost%3A3000%2F%20no%20abri%C3%B3%3A%20el%20servidor%20no%20acept%"
              "C3%B3%20la%20conexi%C3%B3n.&reintentar=http%3A%2F%2Flocalhost%3A3000\")"});
  }
}

TEST(LoadFailure, AnOwnPageThatDoesNotLoadIsLeftAlone) {
  // The second address has its scheme in capitals, to hold the comparison to ignoring case.
  for (const char* own : {"app://localhost/nada.html", "APP://localhost/index.html"}) {
    SCOPED_TRACE(own);
    Outcome out = handle({own, Reason::Other, "not found"}, kTerminal);
    EXPECT_TRUE(out.log.empty());
    EXPECT_TRUE(out.scripts.empty());
  }
  // A server's redirect may fail at an own address: still the server's load.
  Outcome redirected =
      handle({"app://localhost/index.html", Reason::BadRedirect, "Redirection"}, kTerminal);
  // ASSERT ends the test when there is no script, so index 0 exists on the next line.
  ASSERT_EQ(redirected.scripts.size(), 1u);
  EXPECT_NE(redirected.scripts[0].find("conectando.html?fallo="), std::string::npos);
}

}  // namespace
}  // namespace tarvelo
