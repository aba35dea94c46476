// Where the routines and the state that run registers with the platform come
// from, gathered in one place.
#pragma once

#include "commands/dispatch.h"   // dispatch_command
#include "host/load_failure.h"   // load_failure_listener
#include "host/setup.h"          // setup_app
#include "host/watchdog.h"       // handle_second_instance
#include "server/supervision.h"  // BackendProcess, window_event_handler
