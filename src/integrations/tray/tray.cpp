// tray.cpp: building the tray icon and menu, and the handlers of its items and of clicks on the icon.
#include "integrations/tray/tray.h"

#include <chrono>

#include "appconfig/appconfig.h"
#include "foundation/log.h"
#include "integrations/notify/mute.h"
#include "integrations/tray/icon_png.h"
#include "integrations/tray/icon_scale.h"
#include "integrations/tray/tray_images.h"
#include "shell/lifecycle.h"
#include "shell/state.h"
#include "shell/window.h"

namespace kelvo::tray {

using platform::Status;
using platform::TrayMenuItem;

std::vector<TrayMenuItem> tray_menu(bool autostart_checked) {
  return {
      TrayMenuItem::item("show", "Uygulamayı Göster"),
      TrayMenuItem::item("update", "Güncelleme Kontrolü Yap"),
      TrayMenuItem::separator(),
      TrayMenuItem::submenu("Bildirimleri Sustur",
                            {TrayMenuItem::item("mute_1h", "1 saat"), TrayMenuItem::item("mute_8h", "8 saat"),
                             TrayMenuItem::item("mute_forever", "Açana kadar"), TrayMenuItem::separator(),
                             TrayMenuItem::item("unmute", "Sesi Aç")}),
      TrayMenuItem::check("autostart", "Girişte Başlat", autostart_checked),
      TrayMenuItem::separator(),
      TrayMenuItem::item("quit", "Çıkış Yap"),
  };
}

std::optional<platform::Icon> default_window_icon(platform::Host& host) {
  auto registered = host.try_state<appconfig::RegisteredContext>();
  if (!registered || !registered->context || !registered->context->default_icon_generated)
    return std::nullopt;
  const appconfig::DefaultIcon& pixels = registered->context->default_icon;
  return platform::Icon{appconfig::kDefaultIconSide, appconfig::kDefaultIconSide,
                        std::vector<uint8_t>(pixels.begin(), pixels.end())};
}

std::vector<platform::Icon> at_tray_sides(const platform::Icon& picture) {
  std::vector<platform::Icon> sides;
  for (uint32_t side : kTrayIconSides) {
    platform::Icon drawn = icon_scale::scale_icon(picture, side, side);
    if (drawn.rgba.empty()) return {};
    sides.push_back(std::move(drawn));
  }
  return sides;
}

std::vector<platform::Icon> resting_icons(platform::Host& host) {
  std::optional<platform::Icon> plain = default_window_icon(host);
  if (!plain) return {};
  platform::Result<platform::Icon> artwork = icon_png::decode_icon_png(tray_png("program"));
  if (!artwork) return {std::move(*plain)};
  return at_tray_sides(artwork.value());
}

bool autostart_enabled(platform::Host& host) {
  auto* autostart = host.find_component<platform::AutostartSwitch>();
  if (!autostart) return false;
  platform::Result<bool> enabled = autostart->is_enabled();
  return enabled.ok() && *enabled;
}

void build_tray(platform::Host& host, const std::vector<platform::Icon>& icon, TrayHooks hooks) {
  platform::Tray& tray = host.tray();
  Status built = [&]() -> Status {
    if (Status menu = tray.set_menu(tray_menu(autostart_enabled(host))); !menu) return menu;
    if (Status tooltip = tray.set_tooltip(kTooltip); !tooltip) return tooltip;
    if (!icon.empty()) {
      if (Status image = tray.set_icon(icon); !image) return image;
    } else {
      log::warn(log::target::tray, kNoIconLog);
    }
    Status handler = tray.set_menu_handler(
        [&host, hooks = std::move(hooks)](const std::string& id) { on_tray_menu_event(host, hooks, id); });
    if (!handler) return handler;
    handler = tray.set_icon_handler(
        [&host](const platform::TrayIconEvent& event) { on_tray_icon_event(host, event); });
    return handler;
  }();
  if (!built) {
    log::error(log::target::tray, kBuildFailedLog, {log::display("error", built.error())});
    return;
  }
  // A desktop without a notification area (stock GNOME, a bare window manager) is no fault: the program
  // runs without the icon, and closing the window ends it.
  if (Status shown = tray.show(); !shown) {
    log::info(log::target::tray, kNoAreaLog, {log::display("error", shown.error())});
    return;
  }
  log::info(log::target::tray, kBuiltLog);
}

void on_tray_icon_event(platform::Host& host, const platform::TrayIconEvent& event) {
  using platform::TrayIconEvent;
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
      event.released)
    window::show_main_window(host);
}

namespace {

void switch_autostart(platform::Host& host) {
  auto* autostart = host.find_component<platform::AutostartSwitch>();
  const bool enabled = autostart_enabled(host);
  Status switched = !autostart ? Status::failure(kNoAutostartText)
                    : enabled  ? autostart->disable()
                               : autostart->enable();
  if (switched) {
    log::info(log::target::tray, kAutostartChangedLog, {log::boolean("enabled", !enabled)});
  } else {
    log::warn(log::target::tray, kAutostartFailedLog, {log::display("error", switched.error())});
  }
  // The mark shows the state as it now is, also after a failed switch or an entry changed by hand.
  (void)host.tray().set_checked("autostart", autostart_enabled(host));
}

void quit(platform::Host& host, const TrayHooks& hooks) {
  log::info(log::target::tray, kQuitLog);
  lifecycle::quit_program(host, hooks.release_single_instance_guard);
}

}  // namespace

void on_tray_menu_event(platform::Host& host, const TrayHooks& hooks, const std::string& id) {
  if (id == "show") {
    window::show_main_window(host);
  } else if (id == "update") {
    // Taken here, on the UI thread, so that clicks in one burst (a menu driven from the bus) start one
    // check between them, and none while the periodic check runs.
    std::shared_ptr<UpdateCheckTurn> turn = take_update_check_turn(get_app_state(host));
    if (!turn) return log::debug_log(log::target::tray, kCheckRunningLog);
    Status started = host.threads().spawn({}, [&host, hooks, turn]() mutable {
      manual_update_check(host, hooks);
      turn.reset();
    });
    if (!started) log::warn(log::target::tray, kCheckNotStartedLog, {log::display("error", started.error())});
  } else if (id == "mute_1h") {
    notify::mute_notifications(host, std::chrono::seconds(3600));
  } else if (id == "mute_8h") {
    notify::mute_notifications(host, std::chrono::seconds(28800));
  } else if (id == "mute_forever") {
    notify::mute_notifications(host, notify::UntilUnmuted{});
  } else if (id == "unmute") {
    notify::set_mute_state(host, MuteState{});
    log::info(log::target::tray, kUnmutedLog);
  } else if (id == "autostart") {
    switch_autostart(host);
  } else if (id == "quit") {
    quit(host, hooks);
  } else {
    log::debug_log(log::target::tray, kUnknownItemLog, {log::text("id", id)});
  }
}

void manual_update_check(platform::Host& host, const TrayHooks& hooks) {
  log::info(log::target::tray, kManualCheckLog);
  if (hooks.check_for_update) hooks.check_for_update(host);
  std::shared_ptr<AppState> state = get_app_state(host);
  if (!state) return;
  bool available = false;
  {
    auto status = state->update.lock();
    available = !status.poisoned() && status->phase == UpdatePhase::Available;
  }
  if (available) window::show_main_window(host);
}

void keep_window_reachable(platform::Host& host) {
  if (host.tray().is_shown()) return;
  std::shared_ptr<AppState> state = get_app_state(host);
  std::shared_ptr<platform::Window> main = host.window(window::kMainWindowLabel);
  if (!state || state->config.test || !main) return;
  platform::Result<bool> visible = main->is_visible();
  if (!visible || *visible) return;
  (void)main->show();
  (void)main->minimize();
}

}  // namespace kelvo::tray
