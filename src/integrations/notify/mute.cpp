// mute.cpp: setting and reading the mute of page notifications.
#include "integrations/notify/mute.h"

#include "foundation/log.h"

namespace kelvo::notify {

void set_mute_state(platform::Host& host, MuteState state) {
  std::shared_ptr<AppState> app = get_app_state(host);
  if (!app) return;
  auto mute = app->mute.lock();
  if (mute.poisoned()) return;
  *mute = state;
}

void mute_notifications(platform::Host& host, MuteDuration duration) {
  if (const auto* seconds = std::get_if<std::chrono::seconds>(&duration)) {
    MuteState state;
    state.kind = MuteState::Kind::Until;
    state.until = host.clock().now() + *seconds;
    set_mute_state(host, state);
    log::info(log::target::notify, "bildirimler susturuldu", {log::integer("seconds", seconds->count())});
    return;
  }
  MuteState state;
  state.kind = MuteState::Kind::Forever;
  set_mute_state(host, state);
  log::info(log::target::notify, "bildirimler açana kadar susturuldu");
}

bool notifications_muted(platform::Host& host) {
  std::shared_ptr<AppState> app = get_app_state(host);
  if (!app) return false;
  // The clock is read before the lock is taken: the lock is held for nothing but the state.
  platform::Clock::TimePoint now = host.clock().now();
  auto mute = app->mute.lock();
  if (mute.poisoned()) return false;
  switch (mute->kind) {
    case MuteState::Kind::Off:
      return false;
    case MuteState::Kind::Forever:
      return true;
    case MuteState::Kind::Until:
      if (now < mute->until) return true;
      *mute = MuteState{};
      return false;
  }
  return false;
}

}  // namespace kelvo::notify
