// bar.cpp: pushes to the bar page, and the bar's web process ending.
#include "shell/bar.h"

#include <memory>
#include <string>

#include "foundation/log.h"
#include "shell/state.h"
#include "shell/window.h"

namespace kelvo::bar {

std::string bar_push_script(std::string_view kind, std::string_view payload_json) {
  return "window.__kelvoApply && window.__kelvoApply(" + to_json_text(Json(std::string(kind))) + ", " +
         std::string(payload_json) + ")";
}

void push_to_bar(platform::Host& host, std::string_view kind, const Json& payload) {
  std::shared_ptr<platform::Webview> bar = host.webview("bar");
  if (!bar) return;
  std::string text;
  try {
    text = to_json_text(payload);
  } catch (const std::exception& error) {
    log::warn(log::target::bar, "bar yükü serileştirilemedi",
              {log::display("error", error.what()), log::text("kind", kind)});
    return;
  }
  platform::Status status = bar->eval(bar_push_script(kind, text));
  if (!status) {
    log::warn(log::target::bar, "bar güncellenemedi",
              {log::display("error", status.error()), log::text("kind", kind)});
  }
}

bool bar_keeps_ending(BarEndings& endings, platform::Clock::TimePoint now) {
  while (!endings.recent.empty() && now - endings.recent.front() >= kBarEndingSpan)
    endings.recent.pop_front();
  endings.recent.push_back(now);
  return endings.recent.size() >= kBarEndingsAllowed;
}

std::string_view page_end_text(platform::PageEndReason reason) {
  switch (reason) {
    case platform::PageEndReason::Crashed:
      return "çöktü";
    case platform::PageEndReason::MemoryLimit:
      return "bellek sınırını aştı";
    case platform::PageEndReason::Ended:
      break;
  }
  return "program sonlandırdı";
}

namespace {

void toggle_maximize(platform::Host& host) {
  std::shared_ptr<platform::Window> main = host.window(window::kMainWindowLabel);
  if (!main) return;
  platform::Result<bool> maximized = main->is_maximized();
  if (!maximized) return;
  (void)(*maximized ? main->unmaximize() : main->maximize());
}

// What the bar's close button does: outside test mode to the tray (or the quit, without one), in test
// mode the window closes and the program ends.
void close_as_bar(platform::Host& host) {
  std::shared_ptr<AppState> state = get_app_state(host);
  if (state && !state->config.test) {
    window::close_main_window(host);
    return;
  }
  if (std::shared_ptr<platform::Window> main = host.window(window::kMainWindowLabel)) (void)main->close();
}

// The window keeps the toolkit's buttons in the bar's place; the bar view goes, so nothing is pushed to a
// page that is not there.
void give_up_bar(platform::Host& host, const std::string& label) {
  std::shared_ptr<platform::Window> main = host.window(window::kMainWindowLabel);
  if (!main) return;
  platform::PlainControls controls;
  controls.height = window::BAR_HEIGHT;
  controls.on_minimize = [&host] {
    if (std::shared_ptr<platform::Window> found = host.window(window::kMainWindowLabel))
      (void)found->minimize();
  };
  controls.on_toggle_maximize = [&host] { toggle_maximize(host); };
  controls.on_close = [&host] { close_as_bar(host); };
  if (platform::Status shown = main->show_plain_controls(std::move(controls)); !shown) {
    log::warn(log::target::bar, "pencere düğmeleri gösterilemedi", {log::display("error", shown.error())});
    return;
  }
  if (std::shared_ptr<platform::Webview> bar = host.webview(label)) (void)bar->close();
}

void reload_bar(platform::Host& host, const std::string& label) {
  std::shared_ptr<platform::Webview> bar = host.webview(label);
  if (!bar) return;
  if (platform::Status loaded = bar->navigate(platform::WebviewUrl::local("bar.html")); !loaded) {
    log::warn(log::target::bar, "çubuk yeniden yüklenemedi",
              {log::text("view", label), log::display("error", loaded.error())});
    give_up_bar(host, label);
  }
}

}  // namespace

platform::PageEndHandler on_bar_process_end(platform::Host& host) {
  auto endings = std::make_shared<BarEndings>();
  return [&host, endings](platform::Webview& webview, const platform::PageEnd& end) {
    const std::string label = webview.label();
    const bool give_up = bar_keeps_ending(*endings, host.clock().now());
    const char* message =
        give_up
            ? "çubuğun web işlemi bir dakikada üç kez sona erdi, yerine basit pencere düğmeleri gösteriliyor"
            : "çubuğun web işlemi sona erdi, yeniden yükleniyor";
    log::warn(log::target::bar, message,
              {log::text("view", label), log::display("reason", page_end_text(end.reason))});
    // The engine is inside its report of the ending: the view is loaded again, or closed, once it is out.
    (void)host.post([&host, label, give_up] {
      if (give_up)
        give_up_bar(host, label);
      else
        reload_bar(host, label);
    });
  };
}

}  // namespace kelvo::bar
