/*
 * Brings the program from its first log line to the event loop. run registers the handlers on a
 * builder, has the context built on a separate thread with a large stack, and gives the context to
 * the builder. The same BackendProcess is shared by the managed state, the window-event handler
 * and the termination handler, so they act on one backend. A failed step reports itself and ends
 * the process through end_failed_start. With TARVELO_TEST_FAULTS defined, chosen steps can be made
 * to fail.
 */
#include "host/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "context/product.h"
#include "host/registrations.h"
#include "host/startup/fatal_hook.h"
#include "host/startup/startup_log.h"
#include "os/termination.h"
#include "os/text.h"

#ifdef TARVELO_TEST_FAULTS
#include "host/test_control.h"
#include "os/system.h"
#endif

namespace tarvelo {

namespace {

constexpr std::string_view kStartLine = "Inicio; diagnostico=false; version={}";
// The size is written out in the text, so it has to change together with kContextThreadStack.
constexpr std::string_view kThreadCreateFailure =
    "unable to create thread with 8MiB stack: {} (os error {})";
constexpr std::string_view kContextFailureLine =
    "Tarvelo: no se pudo crear el contexto de la aplicación\n";
constexpr std::string_view kEndedWithError = "Terminó con error: {}";
constexpr std::string_view kRunFailure = "error while running application: {}";
constexpr std::string_view kMainThreadLabel = "main";

#ifdef TARVELO_TEST_FAULTS
// Test builds only: TARVELO_TEST_FAULT names the start step that must fail.
bool test_fault(std::string_view step) {
  return os::get_env("TARVELO_TEST_FAULT") == step;
}
constexpr std::string_view kInjected = "fallo de prueba en {}";
#endif

constexpr std::string_view kTerminationLine =
    "Fin pedido por el sistema (señal {}): se aplica la regla de cierre.";

// Log-out ends the shell with SIGTERM, a terminal with SIGINT: the close rule
// runs first, as for a closed window.
void close_rule_on_termination(std::shared_ptr<BackendProcess> backend) {
  // The handler owns a share of the backend, so the object is still there whenever a signal
  // arrives. The line is logged first, since the close rule may end the backend.
  os::on_termination_request([backend = std::move(backend)](int sig) {
    log_startup(os::fill(kTerminationLine, std::to_string(sig)));
    apply_close_rule(*backend);
  });
}

[[noreturn]] void end_failed_start() {
  // _Exit skips destructors, exit handlers and the flushing of streams, so buffered output would
  // be lost without this call.
  std::fflush(nullptr);
  // Threads of the platform may run; nothing may be torn down under them.
  std::_Exit(kStartFailureExitCode);
}

// Carries the input and the result across the thread. It lives on the stack of
// build_context_on_thread, which must therefore join the thread before it returns.
struct ContextJob {
  PageStore store;
  std::optional<AppContext> context;
};

void* context_thread_main(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  name_current_thread(kContextThreadName);
  job->context = context_thread_body(job->store);
  return nullptr;
}

// The context from its own thread, or the text of the failure to create it.
std::expected<std::optional<AppContext>, std::string> build_context_on_thread(PageStore store) {
  // The result has two levels. An unexpected text means the thread could not be created; an empty
  // optional means it ran but the context failed. run reports the two differently.
  ContextJob job{store, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The reason for using pthreads directly: std::thread offers no way to set the stack size.
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread{};
  int error = 0;
#ifdef TARVELO_TEST_FAULTS
  if (test_fault("context_thread"))
    error = EAGAIN;
#endif
  if (error == 0)
    error = pthread_create(&thread, &attributes, context_thread_main, &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error number instead of setting errno, so the text is looked up
  // from that value. No thread exists on this path, so there is nothing to join.
  if (error != 0) {
    return std::unexpected(os::fill(kThreadCreateFailure,
                                    os::utf8_lossy(std::system_category().message(error)),
                                    std::to_string(error)));
  }
  // Besides keeping job alive, the join makes the thread's write to job.context visible here.
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

}  // namespace

std::optional<AppContext> context_thread_body(PageStore store) {
  // Starts as an error with an empty text because AppContext has to come from build_app_context.
  // The try block replaces it with the result or with the exception's text.
  std::expected<AppContext, std::string> built = std::unexpected(std::string());
  try {
    built = build_app_context(store);
  } catch (const std::exception& e) {
    built = std::unexpected(std::string(e.what()));
  }
#ifdef TARVELO_TEST_FAULTS
  if (test_fault("context_build"))
    built = std::unexpected(os::fill(kInjected, "context_build"));
#endif
  if (!built) {
    // Raised here, on the context thread, and not after the join, so the hook runs on the thread
    // that failed. The caller learns of it through the empty optional.
    raise_fatal(built.error());
    return std::nullopt;
  }
  return *std::move(built);
}

void run() {
  // First of all, so that each raise_fatal further down finds the hook installed.
  install_fatal_error_hook();
  label_current_thread(kMainThreadLabel);
  log_startup(os::fill(kStartLine, kAppVersion));

  platform::Builder builder;
  builder.single_instance(handle_second_instance);
  // The window-event listener gets no application handle, so it holds the
  // managed state itself.
  auto backend = std::make_shared<BackendProcess>();
  builder.manage(backend);
  builder.invoke_handler(dispatch_command);
  builder.setup(setup_app);
  builder.on_window_event(window_event_handler(backend));
  builder.on_window_event(load_failure_listener());
  builder.on_window_event(log_web_process_event);
  builder.on_log([](std::string line) { log_startup(std::move(line)); });
  // Registered before the context is built, so the close rule already covers the rest of the
  // start.
  close_rule_on_termination(backend);

  auto context = build_context_on_thread(embedded_page_store());
  if (!context) {
    // The context thread never ran, so this failure has not been through the hook yet. In the next
    // case it has, and just the line on stderr is added.
    raise_fatal(context.error());
    end_failed_start();
  }
  if (!context->has_value()) {
    // fputs needs a terminating zero, which a string_view does not promise in general; this one
    // views a whole literal, so the zero is there.
    std::fputs(kContextFailureLine.data(), stderr);
    end_failed_start();
  }

#ifdef TARVELO_TEST_FAULTS
  // A window that never appears, as when the web view cannot start.
  if (test_fault("no_window"))
    (**context).config.windows.clear();
  platform::Result<platform::App> app = test_fault("app_build")
                                            ? std::unexpected(os::fill(kInjected, "app_build"))
                                            : builder.build(**std::move(context));
#else
  // The two stars unwrap the expected and then the optional; both were checked above. The context
  // is moved out, so it must not be used afterwards.
  platform::Result<platform::App> app = builder.build(**std::move(context));
#endif
  if (!app) {
    const std::string text = os::utf8_lossy(app.error());
    log_startup(os::fill(kEndedWithError, text));
    raise_fatal(os::fill(kRunFailure, text));
    end_failed_start();
  }
#ifdef TARVELO_TEST_FAULTS
  // Has to come before the event loop, because control does not return from there.
  start_test_control(app->handle());
#endif
  // run is declared noreturn, so this call must end the process itself.
  app->run();
}

}  // namespace tarvelo
