// badge.cpp: the compare-and-store of the last unread count and what a new count changes on the desktop.
#include "integrations/tray/badge.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "foundation/log.h"
#include "integrations/tray/badge_images.h"
#include "integrations/tray/icon_png.h"
#include "integrations/tray/tray.h"
#include "shell/paced.h"
#include "shell/state.h"
#include "shell/tabs.h"
#include "shell/window.h"

namespace kelvo::badge {

namespace {

// Each picture is decoded once: a count that changes often asks for the same few again and again.
std::optional<platform::Icon> decode_builtin(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<platform::Icon>, std::less<>> decoded;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = decoded.find(name);
  if (found == decoded.end()) {
    platform::Result<platform::Icon> made = icon_png::decode_icon_png(badge_png(name));
    found =
        decoded.emplace(name, made ? std::optional<platform::Icon>(std::move(made.value())) : std::nullopt)
            .first;
  }
  return found->second;
}

}  // namespace

std::optional<std::string> image_suffix(uint32_t count) {
  if (count == 0) return std::nullopt;
  if (count >= 10) return "9plus";
  return std::to_string(count);
}

std::optional<platform::Icon> overlay_image(uint32_t count) {
  std::optional<std::string> suffix = image_suffix(count);
  if (!suffix) return std::nullopt;
  return decode_builtin("overlay-" + *suffix);
}

std::vector<platform::Icon> tray_images(platform::Host& host, uint32_t count) {
  std::optional<std::string> suffix = image_suffix(count);
  if (!suffix) return tray::resting_icons(host);
  // Drawn at the tray's sizes once for each picture, as the picture is decoded once.
  static std::mutex mutex;
  static std::map<std::string, std::vector<platform::Icon>, std::less<>> drawn;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto found = drawn.find(*suffix); found != drawn.end()) return found->second;
  }
  std::optional<platform::Icon> picture = decode_builtin("tray-" + *suffix);
  if (!picture) return {};
  std::vector<platform::Icon> sizes = tray::at_tray_sides(*picture);
  std::lock_guard<std::mutex> lock(mutex);
  return drawn.emplace(*suffix, std::move(sizes)).first->second;
}

std::string tray_tooltip(uint32_t count) {
  if (count == 0) return tray::kTooltip;
  return std::string(tray::kTooltip) + " \u2014 " + std::to_string(count) + " okunmamış";
}

namespace {

// The desktop's side of the badge (taskbar overlay and launcher entry, tray icon and tooltip) follows a
// count changing in a loop at a bounded pace: a burst, then at most one application per interval, and
// the count that stands when the interval ends is always applied. (Every change went to the desktop: a
// page alternating two counts sent its panel thousands of icon and launcher updates a second.)
struct DesktopBadgePace {
  paced::Pace pace;
};

void apply_to_desktop(platform::Host& host, uint32_t count) {
  log::debug_log(log::target::badge, kApplyingLog, {log::integer("count", count)});
  if (std::shared_ptr<platform::Window> main = host.window(window::kMainWindowLabel)) {
    platform::Status set = main->set_overlay_icon(overlay_image(count), count);
    if (!set) log::debug_log(log::target::badge, kOverlayFailedLog, {log::display("error", set.error())});
  }
  platform::Tray& icon = host.tray();
  if (icon.is_shown()) {
    platform::Status set = icon.set_icon(tray_images(host, count));
    if (!set) log::debug_log(log::target::badge, kTrayIconFailedLog, {log::display("error", set.error())});
    const std::string tooltip = tray_tooltip(count);
    (void)host.run_on_ui([&icon, &tooltip] { return icon.set_tooltip(tooltip); });
  }
  tabs::push_unread_to_bar(host);  // the "crm" tab's count reaches the bar at the same pace
}

// On the UI thread, once the interval has passed: the count as it stands now.
void catch_up(platform::Host& host) {
  std::shared_ptr<AppState> state = get_app_state(host);
  if (!state) return;
  uint32_t count = 0;
  {
    auto last = state->last_unread.lock();
    if (last.poisoned()) return;
    count = *last;
  }
  apply_to_desktop(host, count);
}

void apply_paced(platform::Host& host, uint32_t count) {
  paced::Pace& pace = host.state_or_make<DesktopBadgePace>().pace;
  if (paced::take_turn(host, pace, kDesktopBadgeBurst, kDesktopBadgeInterval, [&host] { catch_up(host); }) ==
      paced::Turn::Now)
    apply_to_desktop(host, count);
}

}  // namespace

std::optional<std::string> report_live_status(platform::Host& host, std::optional<uint32_t> unread) {
  std::shared_ptr<AppState> state = get_app_state(host);
  if (!state) return std::nullopt;
  uint32_t count = 0;
  {
    auto last = state->last_unread.lock();
    if (last.poisoned()) return kPoisonedLockText;
    if (!unread) return std::nullopt;
    count = std::min(*unread, kUnreadCap);
    if (*last == count) return std::nullopt;
    *last = count;
  }
  log::debug_log(log::target::badge, kUpdatedLog, {log::integer("unread", count)});
  std::optional<std::string> stored = tabs::set_tab_unread(host, "crm", count, tabs::UnreadPush::ByCaller);
  apply_paced(host, count);
  return stored;
}

}  // namespace kelvo::badge
