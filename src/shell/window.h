// window.h: the main window: layout of the bar and the tab webviews, the tab-area size, the layout thread,
// the resize and close handlers, show and hide, the CRM reachability test and the diagnostic heartbeat.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/channel.h"
#include "foundation/locks.h"
#include "foundation/url.h"
#include "platform/activation.h"
#include "platform/host.h"

namespace kelvo::window {

inline constexpr double BAR_HEIGHT = 36.0;
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kNoMainWindowText = "ana pencere bulunamadı";
inline constexpr const char* kQuitWithoutTrayLog = "tepsi simgesi yok: pencere kapatıldı, çıkılıyor";

using LayoutChannel = Channel<platform::LogicalSize>;
using LayoutSender = LayoutChannel::Sender;
// The main window's last known scale factor.
using SharedScale = std::shared_ptr<Guarded<double>>;

// Stores (max(width, 1), max(height - 36, 1)) as the tab-area size and returns it (also when not stored).
platform::LogicalSize set_content_size(double width, double height);
// The tab-area size (1280 x 784 until set-up stores one, and when its lock is poisoned).
platform::LogicalSize content_size();

// Places the bar and every tab webview for a logical inner size (UI thread).
void apply_layout(platform::Host& host, double width, double height);
// Starts the layout thread; returns a sending end of its channel.
LayoutSender start_layout_thread(platform::Host& host);
void layout_loop(LayoutChannel::Receiver receiver, platform::Host& host);
void apply_layout_on_ui_thread(platform::Host& host, double width, double height);

// The resize and scale-change handler of the main window.
platform::WindowEventHandler on_main_window_resized(LayoutSender sender, SharedScale scale);
// The close-request handler (outside test mode): hides to the tray unless the program is quitting; without
// a tray icon it minimizes instead.
platform::WindowEventHandler on_main_window_close_requested(platform::Host& host);

platform::Result<std::shared_ptr<platform::Window>> main_window(platform::Host& host);
// Shown, not minimized and in front; the token is the desktop's for the request, when it gave one.
void show_main_window(platform::Host& host, const platform::ActivationToken& token = {});
void hide_main_window(platform::Host& host);
// What closing the window does outside test mode: hidden, it comes back through the tray; with no tray
// icon, nothing would bring it back or quit the program, so closing it quits as the tray's quit does.
void close_main_window(platform::Host& host);

// Resolves the CRM host and tries a TCP connection to each address (4 s each); blocks its caller.
bool is_crm_reachable(platform::Host& host, const Url& url);
// The same check without its log line, so it can run on any thread: the caller reports it with
// report_crm_reachability() where the line belongs.
struct CrmReachability {
  bool reachable = false;
  std::optional<std::string> unresolved_host;  // the name that did not resolve
};
CrmReachability probe_crm_reachability(platform::Host& host, const Url& url);
bool report_crm_reachability(const CrmReachability& probed);
// The port the reachability test uses: explicit, else the scheme's default, else 443.
uint16_t reachability_port(const Url& url);

void start_heartbeat_thread(platform::Host& host);
void heartbeat_loop(platform::Host& host);
void heartbeat_tick(uint64_t beat);

}  // namespace kelvo::window
