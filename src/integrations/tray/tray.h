// tray.h: the icon in the notification area: its menu and what each item does, the click on the icon,
// the start-at-login switch behind the check item, and the manual update check.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace kelvo::tray {

inline constexpr const char* kTooltip = "Kelvo Desktop";
inline constexpr const char* kNoIconLog = "uygulama ikonu bulunamadı, tepsi ikonsuz olacak";
inline constexpr const char* kBuiltLog = "tepsi ikonu kuruldu";
inline constexpr const char* kBuildFailedLog = "tepsi ikonu kurulamadı";
inline constexpr const char* kNoAreaLog = "masaüstünde tepsi alanı yok, tepsi ikonu gösterilmiyor";
inline constexpr const char* kUnmutedLog = "bildirimler yeniden açıldı";
inline constexpr const char* kAutostartChangedLog = "girişte başlat değiştirildi";
inline constexpr const char* kAutostartFailedLog = "girişte başlat ayarlanamadı";
inline constexpr const char* kQuitLog = "tepsiden çıkış istendi";
inline constexpr const char* kUnknownItemLog = "bilinmeyen tepsi menü öğesi";
inline constexpr const char* kManualCheckLog = "elle güncelleme kontrolü";
inline constexpr const char* kCheckNotStartedLog = "güncelleme kontrolü başlatılamadı";
inline constexpr const char* kCheckRunningLog = "güncelleme kontrolü zaten sürüyor";
inline constexpr const char* kNoAutostartText = "start at login is not registered";

// What the menu's items reach in other modules; an empty hook does nothing.
struct TrayHooks {
  std::function<void(platform::Host&)> check_for_update;               // one update check, blocking
  std::function<void(platform::Host&)> release_single_instance_guard;  // before the loop is asked to end
};

// The menu in its order, the check item "autostart" with the mark given.
std::vector<platform::TrayMenuItem> tray_menu(bool autostart_checked);
// The configuration's default window icon (16x16), or none when the build has none.
std::optional<platform::Icon> default_window_icon(platform::Host& host);

// The sides a panel draws its icons at (pixels); the tray offers each picture at all of them.
inline constexpr uint32_t kTrayIconSides[] = {16, 22, 24, 32, 48, 64};
// The picture drawn from it at each of kTrayIconSides, smallest first (none for an empty picture).
std::vector<platform::Icon> at_tray_sides(const platform::Icon& picture);
// The tray's picture at rest: the program icon's 128 px artwork at each of kTrayIconSides (the default
// window icon alone when that does not decode); none when the configuration has no default window icon.
std::vector<platform::Icon> resting_icons(platform::Host& host);

// Builds the icon with its tooltip, image and menu and shows it (UI thread, once the loop is ready);
// a failure is logged and leaves the program without a tray. Without a picture the icon has no image.
void build_tray(platform::Host& host, const std::vector<platform::Icon>& icon, TrayHooks hooks);

void on_tray_menu_event(platform::Host& host, const TrayHooks& hooks, const std::string& id);
// The left button released on the icon shows the main window; every other event is ignored.
void on_tray_icon_event(platform::Host& host, const platform::TrayIconEvent& event);
// Whether start at login is on; an error counts as off.
bool autostart_enabled(platform::Host& host);
// The body of the "update" item's thread.
void manual_update_check(platform::Host& host, const TrayHooks& hooks);

// Without an icon in the notification area the main window must stay reachable: a window that start-up
// left hidden is shown minimized instead (UI thread, after build_tray).
void keep_window_reachable(platform::Host& host);

}  // namespace kelvo::tray
