// wiring.cpp: which modules this build plugs into start-up.
#include "auth.h"
#include "commands.h"
#include "lifecycle.h"
#include "main.h"
#include "update.h"

namespace kelvo::app {

// Plugs this build's module functions into the five start-up seams. A default-constructed
// StartupSeams leaves the dispatcher empty, as the page-command test uses.
StartupSeams default_seams() {
  StartupSeams seams;
  seams.dispatch = commands::dispatch_command;
  seams.load_stored_token = auth::load_stored_token;
  seams.periodic_update_loop = update::periodic_update_loop;
  seams.check_for_update = update::check_for_update;
  seams.release_single_instance_guard = lifecycle::release_single_instance_guard;
  return seams;
}

}  // namespace kelvo::app
