// wiring.cpp: which modules this build plugs into start-up.
#include "main.h"

namespace kelvo::app {

StartupSeams default_seams() {
  StartupSeams seams;
  return seams;
}

}  // namespace kelvo::app
