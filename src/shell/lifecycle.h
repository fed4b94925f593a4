// lifecycle.h: how the running program ends: the quit (the tray's quit item, a termination signal) and
// the release of the single-instance guard that goes with it.
#pragma once
#include <functional>

#include "platform/host.h"

namespace kelvo::lifecycle {

// Lets go of the single-instance guard now, so that a start from here on is a first instance (the
// host's guard, when one was built; otherwise nothing).
void release_single_instance_guard(platform::Host& host);

// The program's quit (the tray's quit item, a quit signal): sets the quit flag (the main window's close
// is no longer turned into hiding), releases the single-instance guard through `release_guard` (none:
// its exit hook releases it) and asks the event loop to exit with code 0. The loop then ends normally:
// the components' exit hooks run (the window state is saved).
void quit_program(platform::Host& host, const std::function<void(platform::Host&)>& release_guard);

// SIGTERM or SIGINT: logged at info level, then quit_program.
void on_quit_signal(platform::Host& host, platform::QuitSignal signal,
                    const std::function<void(platform::Host&)>& release_guard);

}  // namespace kelvo::lifecycle
