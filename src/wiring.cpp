// wiring.cpp: which modules this build plugs into start-up.
#include "auth.h"
#include "commands.h"
#include "main.h"

namespace kelvo::app {

StartupSeams default_seams() {
  StartupSeams seams;
  seams.dispatch = commands::dispatch_command;
  seams.load_stored_token = auth::load_stored_token;
  return seams;
}

}  // namespace kelvo::app
