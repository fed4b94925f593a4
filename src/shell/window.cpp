// window.cpp: the main window's layout, handlers, reachability test and heartbeat.
#include "shell/window.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/log.h"
#include "shell/lifecycle.h"
#include "shell/state.h"

namespace kelvo::window {

namespace {
// 1280 x 784 is what set_content_size yields for a 1280 x 820 inner size (820 - 36), so reads
// before the first layout see the same tab area the first layout will set.
constexpr platform::LogicalSize kDefaultContentSize{1280.0, 784.0};

// A function-local static, built on first use; set_content_size and content_size share this one
// record across threads through its lock.
Guarded<platform::LogicalSize>& content_size_record() {
  static Guarded<platform::LogicalSize> record(kDefaultContentSize);
  return record;
}

// Keeps bounds positive, so a window smaller than the bar never produces a zero or negative size.
double at_least_one(double value) {
  return value > 1.0 ? value : 1.0;
}  // NaN gives 1 as well
}  // namespace

// The tab area sits below the bar and spans the whole width, so only the height loses BAR_HEIGHT:
// a 1280 x 820 inner size gives 1280 x 784, and a height of 20 gives 20 - 36 = -16, clamped to 1.
platform::LogicalSize set_content_size(double width, double height) {
  platform::LogicalSize size{at_least_one(width), at_least_one(height - BAR_HEIGHT)};
  // With a poisoned lock the size is still returned and used for this layout, but it is not
  // recorded, and content_size keeps answering the default.
  auto stored = content_size_record().lock();
  if (!stored.poisoned()) *stored = size;
  return size;
}

platform::LogicalSize content_size() {
  auto stored = content_size_record().lock();
  // A poisoned record answers the start size rather than a value a failed writer may have left
  // half set.
  if (stored.poisoned()) return kDefaultContentSize;
  return *stored;
}

// The bar goes at the top across the full width and every tab webview gets the area below it.
// Labels are copied out inside the inner block, so the tabs lock is released before any webview
// call is made. Without app state, or with a poisoned tabs lock, only the bar is placed. Webviews
// that no longer exist are skipped, and set_bounds failures are ignored.
void apply_layout(platform::Host& host, double width, double height) {
  platform::LogicalSize tab = set_content_size(width, height);
  if (auto bar = host.webview("bar")) (void)bar->set_bounds({0, 0, tab.width, BAR_HEIGHT});
  std::vector<std::string> labels;
  if (std::shared_ptr<AppState> state = get_app_state(host)) {
    auto tabs = state->tabs.lock();
    if (!tabs.poisoned())
      for (const tabs::Tab& t : tabs->tabs) labels.push_back(t.label);
  }
  for (const std::string& label : labels)
    if (auto webview = host.webview(label)) (void)webview->set_bounds({0, BAR_HEIGHT, tab.width, tab.height});
  log::debug_log(log::target::window, "yerleşim uygulandı",
                 {log::real("width", tab.width), log::real("body_height", tab.height)});
}

// This is the entry point that layout_loop posts to the UI thread. It only forwards to
// apply_layout.
void apply_layout_on_ui_thread(platform::Host& host, double width, double height) {
  apply_layout(host, width, height);
}

// The loop ends when receive gives nothing, or when the host no longer accepts posts. Width and
// height are copied into the closure because size goes out of scope each round. host is captured
// by reference, so it must outlive every posted closure.
void layout_loop(LayoutChannel::Receiver receiver, platform::Host& host) {
  while (std::optional<platform::LogicalSize> size = receiver.receive()) {
    log::debug_log(log::target::window, "yerleşim kuyruğa alındı",
                   {log::real("w", size->width), log::real("h", size->height)});
    double w = size->width, h = size->height;
    if (!host.post([&host, w, h] { apply_layout_on_ui_thread(host, w, h); })) return;
  }
}

// The receiver is held through a shared_ptr so the spawned closure can own it. The mutable lambda
// then moves it into layout_loop, which runs once. Without this thread no resize could ever be
// laid out, so a failed spawn prints the platform's text and aborts.
LayoutSender start_layout_thread(platform::Host& host) {
  auto [sender, receiver] = LayoutChannel::make();
  auto owned = std::make_shared<LayoutChannel::Receiver>(std::move(receiver));
  platform::Status started =
      host.threads().spawn({}, [owned, &host]() mutable { layout_loop(std::move(*owned), host); });
  if (!started) {
    std::fprintf(stderr, "yerleşim iş parçacığı başlatılamadı: %s\n", started.error().c_str());
    std::abort();
  }
  return sender;
}

platform::WindowEventHandler on_main_window_resized(LayoutSender sender, SharedScale scale) {
  return [sender, scale](platform::WindowEvent& event) {
    using Kind = platform::WindowEvent::Kind;
    if (event.kind == Kind::Resized) {
      double factor = 1.0;
      {
        auto value = scale->lock();
        if (!value.poisoned()) factor = *value;
      }
      (void)sender.send({event.size.width / factor, event.size.height / factor});
    } else if (event.kind == Kind::ScaleFactorChanged) {
      {
        auto value = scale->lock();
        if (!value.poisoned()) *value = event.scale_factor;
      }
      (void)sender.send({event.size.width / event.scale_factor, event.size.height / event.scale_factor});
    }
  };
}

// Closing goes ahead untouched when there is no app state or the quit flag is set. That is how a
// real quit gets through, as the close-to-tray test shows.
platform::WindowEventHandler on_main_window_close_requested(platform::Host& host) {
  return [&host](platform::WindowEvent& event) {
    if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
    std::shared_ptr<AppState> state = get_app_state(host);
    if (!state || state->quitting.load()) return;
    event.prevent_close();
    close_main_window(host);
  };
}

// Hiding is only chosen while the tray icon is shown. Otherwise the program quits and hands
// quit_program the single-instance guard release.
void close_main_window(platform::Host& host) {
  if (host.tray().is_shown()) {
    hide_main_window(host);
    return;
  }
  log::info(log::target::window, kQuitWithoutTrayLog);
  lifecycle::quit_program(host, lifecycle::release_single_instance_guard);
}

platform::Result<std::shared_ptr<platform::Window>> main_window(platform::Host& host) {
  std::shared_ptr<platform::Window> found = host.window(kMainWindowLabel);
  if (!found) return platform::Result<std::shared_ptr<platform::Window>>::failure(kNoMainWindowText);
  return found;
}

// The window is unminimized before it is shown, so it comes back at its normal size, and only then
// focused. An empty token gets a plain focus, any other token an activation with it. Every step's
// failure is ignored.
void show_main_window(platform::Host& host, const platform::ActivationToken& token) {
  std::shared_ptr<platform::Window> found = host.window(kMainWindowLabel);
  if (!found) return;
  (void)found->unminimize();
  (void)found->show();
  (void)(token.empty() ? found->focus() : found->activate(token));
}

// This log line is what the close-to-tray test watches for.
void hide_main_window(platform::Host& host) {
  std::shared_ptr<platform::Window> found = host.window(kMainWindowLabel);
  if (!found) return;
  (void)found->hide();
  log::debug_log(log::target::window, "pencere tepsiye çekildi");
}

uint16_t reachability_port(const Url& url) {
  if (std::optional<uint16_t> port = url.port()) return *port;
  if (std::optional<uint16_t> port = default_port(url.scheme())) return *port;
  return 443;
}

// A URL without a host, or with an empty one, counts as unreachable and records no name, so no DNS
// warning follows. Addresses are tried in resolver order, each with a 4-second timeout, stopping
// at the first accepted one. Two dead addresses can therefore block for about 8 seconds. An empty
// address list gives unreachable with no warning.
CrmReachability probe_crm_reachability(platform::Host& host, const Url& url) {
  CrmReachability probed;
  std::optional<std::string_view> name = url.host();
  if (!name || name->empty()) return probed;
  uint16_t port = reachability_port(url);
  platform::Result<std::vector<platform::SocketAddress>> addresses = host.network().resolve(*name, port);
  if (!addresses) {
    probed.unresolved_host = std::string(*name);
    return probed;
  }
  for (const platform::SocketAddress& address : *addresses) {
    if (host.network().try_connect(address, std::chrono::seconds(4))) {
      probed.reachable = true;
      break;
    }
  }
  return probed;
}

// The DNS warning is logged on the calling thread, so the caller chooses where it lands among the
// other start-up lines.
bool report_crm_reachability(const CrmReachability& probed) {
  if (probed.unresolved_host)
    log::warn(log::target::window, "DNS çözülemedi", {log::display("host", *probed.unresolved_host)});
  return probed.reachable;
}

bool is_crm_reachable(platform::Host& host, const Url& url) {
  return report_crm_reachability(probe_crm_reachability(host, url));
}

// This runs on the UI thread through host.post, so each line shows that the UI loop is still
// processing posted work.
void heartbeat_tick(uint64_t beat) {
  log::info(log::target::window, "ana iş parçacığı canlı", {log::integer("beat", beat)});
}

// The sleep comes before the post, so beat 1 is logged only after the first 2 seconds. The thread
// ends at the first post the host refuses, after logging which beat was lost.
void heartbeat_loop(platform::Host& host) {
  for (uint64_t beat = 1;; ++beat) {
    host.clock().sleep_for(std::chrono::seconds(2));
    if (!host.post([beat] { heartbeat_tick(beat); })) {
      log::warn(log::target::window, "kalp atışı gönderilemedi", {log::integer("beat", beat)});
      return;
    }
  }
}

// host is captured by reference, so the host must outlive this thread. A failed spawn prints the
// platform's text and aborts.
void start_heartbeat_thread(platform::Host& host) {
  platform::Status started = host.threads().spawn({}, [&host] { heartbeat_loop(host); });
  if (!started) {
    std::fprintf(stderr, "kalp atışı iş parçacığı başlatılamadı: %s\n", started.error().c_str());
    std::abort();
  }
}

}  // namespace kelvo::window
