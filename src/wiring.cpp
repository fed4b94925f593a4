// wiring.cpp: which modules this build plugs into start-up.
#include "commands.h"
#include "main.h"

namespace kelvo::app {

StartupSeams default_seams() {
  StartupSeams seams;
  seams.dispatch = commands::dispatch_command;
  return seams;
}

}  // namespace kelvo::app
