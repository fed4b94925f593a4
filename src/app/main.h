// main.h: start-up (the order of steps, registrations, the configuration, the event loop), the run-event
// handler and the second-instance callback. run_app starts the whole program on a given host.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/env.h"
#include "platform/host.h"
#include "shell/state.h"

namespace kelvo::app {

// The answer of every page command while no dispatcher is plugged in.
inline constexpr const char* kNoDispatcherText = "command dispatcher not available";

// What other modules plug into start-up and set-up. An empty seam does nothing (a page command is
// refused with kNoDispatcherText; no token is loaded; no update thread starts).
struct StartupSeams {
  // Admitted page commands: answers the call and returns true, or returns false unanswered for a name it
  // does not handle.
  std::function<bool(platform::Host&, const platform::InvokeRequest&, platform::Responder)> dispatch;
  // The stored device token of an account (before the state exists).
  std::function<std::optional<StoredToken>(platform::Host&, const std::string& account)> load_stored_token;
  // The body of the periodic update thread.
  std::function<void(platform::Host&)> periodic_update_loop;
  // Run events after start-up's own handling (the tray is built on Ready outside test mode).
  std::function<void(platform::Host&, bool test, platform::RunEvent)> on_run_event;
  // One update check, blocking its thread (the tray's "update" item).
  std::function<void(platform::Host&)> check_for_update;
  // Lets go of the single-instance guard (the tray's "quit" item, before the loop is asked to end).
  std::function<void(platform::Host&)> release_single_instance_guard;
};

// The seams of this build (the modules that are there).
StartupSeams default_seams();

// Starts the program on the host with these arguments (the first is the program's path) and this
// environment; returns the process's exit code once the event loop has ended.
int run_app(platform::Host& host, std::vector<std::string> args, EnvLookup env,
            StartupSeams seams = default_seams());

// What set-up needs besides the host and the settings.
struct SetupInputs {
  std::string identifier;  // the bundle identifier
  std::string version;     // the running version
  EnvLookup env;
  StartupSeams seams;
};
// The set-up step: run once on the UI thread when the event loop is ready. The error ends the program.
platform::Status setup(platform::Host& host, ShellConfig config, const SetupInputs& inputs);

void on_run_event(platform::Host& host, bool test, platform::RunEvent event, const StartupSeams& seams);
void on_second_instance(platform::Host& host, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace kelvo::app
