// mute.h: the mute of page notifications (off, forever, or until a monotonic instant), kept in AppState.
#pragma once
#include <chrono>
#include <variant>

#include "platform/host.h"
#include "shell/state.h"

namespace kelvo::notify {

// Mute until the user unmutes.
struct UntilUnmuted {};
// How long a new mute lasts: a number of seconds from now, or until unmuted.
using MuteDuration = std::variant<std::chrono::seconds, UntilUnmuted>;

// Stores the new mute (it replaces whatever was there) and logs it, also when it could not be stored.
void mute_notifications(platform::Host& host, MuteDuration duration);
// Stores the state; nothing happens without a registered AppState or with a poisoned mute lock.
// Unmuting is set_mute_state(host, MuteState{}).
void set_mute_state(platform::Host& host, MuteState state);
// Whether page notifications are dropped now. A mute whose end has come reads as off and is stored as
// off. Without a registered AppState or with a poisoned lock: false.
bool notifications_muted(platform::Host& host);

}  // namespace kelvo::notify
