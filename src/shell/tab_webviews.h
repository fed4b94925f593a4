// tab_webviews.h: creating tab webviews (page script, hooks, placement), the navigation guard and the
// new-window flow with its table of kept requests.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/url.h"
#include "platform/host.h"
#include "shell/tabs.h"

namespace kelvo::tabs {

// What a tab shows behind its pages once its first page is there: a browser's default.
inline constexpr const char* kPageBackground = "#ffffff";

// What a caller asks for: a web address or one of the local pages ("offline.html").
struct TabRequest {
  std::variant<std::string, Url> url;  // a local page path, or a web address
  std::optional<std::string> title;    // Extra tabs only
  bool activate = false;
  bool guard_navigation = true;
  Kind kind = Kind::Extra;
  std::shared_ptr<platform::NewWindowRequest> opener;  // set for a kept new-window request
};

// The integrations hung on every tab webview. Until their modules are registered they do nothing
// (downloads go ahead).
struct TabHooks {
  std::function<void(platform::Host&, platform::Webview&, platform::WebviewEngine&)>
      attach_notification_bridge;
  std::function<void(platform::Host&, platform::Webview&, platform::WebviewEngine&)> silence_secondary_tab;
  std::function<bool(platform::Host&, platform::Webview&, const platform::DownloadEvent&)> on_download_event;
};
void set_tab_hooks(TabHooks hooks);

// The injected page script as it is kept with this module (placeholders unfilled): the shell's side, run in
// the shell's own script world, and what it offers the page, run in the page's world.
std::string_view page_script_template();
std::string_view page_offer_template();
// The script for one tab: the CRM origin (as the content of a JavaScript string), "false", "windows" and the
// kind's tab name in place of the four placeholders.
std::string fill_page_script(std::string_view script, const Url& crm, Kind kind);
// The CRM origin's ASCII form ("null" for an address without a tuple origin).
std::string crm_origin_text(const Url& crm);

platform::Result<std::shared_ptr<platform::Webview>> create_tab_webview(platform::Host& host,
                                                                        TabRequest request);

// The navigation guard of a tab: true lets the navigation go ahead; a refused address goes to the
// external-link opener.
bool on_tab_navigation(platform::Host& host, const Url& crm, const Url& target);

// The log lines of a tab whose page's process ended, and of a main-frame load that failed: the tab, its
// address as the log shows addresses, and why (the engine's error).
void log_page_end(std::string_view label, const platform::PageEnd& end);
void log_load_failure(std::string_view label, const platform::LoadFailure& failure);

// Clipboard reads are granted only to a document of the CRM origin that the host names as the reader, in a
// view showing a CRM page; other reads are refused. Everything else keeps the engine's default.
platform::PermissionDecision decide_tab_permission(const Url& crm,
                                                   const platform::PermissionRequest& request);

// The new-window flow.
void attach_new_window_bridge(platform::Host& host, platform::WebviewEngine& engine);
platform::Status on_new_window_requested(platform::Host& host,
                                         std::shared_ptr<platform::NewWindowRequest> request);
void forward_new_window_request(platform::Host& host, uint32_t id, bool same_origin);
void open_popup_tab(platform::Host& host, uint32_t id, bool same_origin);
void new_window_completed(platform::Host& host, uint32_t id, std::shared_ptr<platform::Webview> webview);
void complete_new_window_request(platform::Host& host, uint32_t id,
                                 std::shared_ptr<platform::Webview> webview);
// How many kept requests wait (UI thread).
std::size_t kept_new_window_requests(platform::Host& host);

}  // namespace kelvo::tabs
