// lifecycle.h: how the running program ends: the quit (the tray's quit item, a termination signal) and
// the release of the single-instance guard that goes with it.
#pragma once
#include "platform/host.h"

namespace kelvo::lifecycle {

// The program's quit: sets the quit flag (the main window's close is no longer turned into hiding),
// releases the single-instance guard and asks the event loop to exit with code 0. The loop then ends
// normally: the components' exit hooks run (the window state is saved).
void quit_program(platform::Host& host);

// SIGTERM or SIGINT: logged at info level, then quit_program.
void on_quit_signal(platform::Host& host, platform::QuitSignal signal);

}  // namespace kelvo::lifecycle
