// tabs.h: the tab model (which tabs exist, which is active, titles, unread counts, colours), the bar's view
// of it and the operations that keep the tab webviews and the bar in step with it.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/json.h"
#include "foundation/url.h"
#include "platform/host.h"

namespace kelvo::tabs {

enum class Kind { Main, Chat, Mail, Extra };

struct Tab {
  std::string label;
  std::string title;
  uint32_t unread = 0;  // at most 9999
  bool title_pinned = false;
  Kind kind = Kind::Main;
  // The address of the document its top frame shows, as it came (cut to kMaxTabAddress characters):
  // "about:blank" for a blank pop-up its opener fills; empty before the first document.
  std::string address;
  bool operator==(const Tab&) const = default;
};

struct TabsState {
  std::vector<Tab> tabs;                      // creation order
  std::string active;                         // set by activate_tab, and by tab_close for the closed one
  std::map<std::string, std::string> colors;  // "chat"/"mail" -> "#rrggbb"
  std::size_t opening_extra = 0;              // extra tabs being made, not yet in the list
};

struct TabsViewItem {
  std::string id;
  std::string title;
  bool closable = false;
  std::optional<std::string> icon;
  std::optional<std::string> color;
  uint32_t unread = 0;
  // A tab whose document is not of the CRM origin (nor a local page of the program's): the site the
  // strip shows ahead of its title, and its whole address for the tooltip. None for the CRM's own.
  std::optional<std::string> site;
  std::optional<std::string> address;
};
struct TabsView {
  std::vector<TabsViewItem> tabs;
  std::string active;
};

inline constexpr uint32_t kMaxUnread = 9999;
inline constexpr const char* kTabColorsFile = "tab-colors.json";
inline constexpr const char* kNewTabTitle = "Yeni sekme";
// A tab's address is kept (and sent to the bar) up to this many characters; a site without a host of its
// own (about:blank, data:) is shown by its address's first kMaxSiteText characters.
inline constexpr std::size_t kMaxTabAddress = 2048;
inline constexpr std::size_t kMaxSiteText = 64;
// Extra tabs open at once, at most: each has an engine view (and often a web process) of its own, so a
// page that opens tabs in a loop would otherwise exhaust the machine's memory.
inline constexpr std::size_t kMaxExtraTabs = 20;
inline constexpr const char* kTooManyTabsText = "en fazla 20 ek sekme açık olabilir";

// The fixed facts of each kind.
std::string_view kind_label(Kind kind);        // "crm", "chat", "mail"; Extra: "" (numbered)
std::string_view kind_title(Kind kind);        // "Kelvo", "Sohbet", "E-posta"; Extra: ""
std::string_view kind_log_name(Kind kind);     // "Main", "Chat", "Mail", "Extra"
std::string_view kind_script_name(Kind kind);  // "main", "chat", "mail", "extra"
std::optional<std::string_view> kind_default_color(Kind kind);
std::optional<std::string_view> kind_icon(Kind kind);
bool kind_closable(Kind kind);

// The next extra-tab number (process-wide, from 1, never reused).
uint32_t next_extra_tab_number();

// Makes the label the active tab (an unknown label changes nothing), then show_active_tab.
void activate_tab(platform::Host& host, std::string_view label);
// Shows and focuses the active tab, hides the others and pushes the bar, all as the list stands when it
// runs on the UI thread (a task hands it there and waits): overlapping tab commands apply in order and
// the last one shows the latest list.
void show_active_tab(platform::Host& host);
// A count changing in a loop reaches the bar at this pace: a burst of pushes at once, then at most one
// per interval, and the list as it stands when the interval ends is always pushed. Each push that
// changes a count costs the bar's page a drawing (some milliseconds), hence once a second. The CRM tab's
// count does not take this pace: it comes with the desktop's badge, at the badge's (UnreadPush::ByCaller).
inline constexpr std::size_t kBarUnreadBurst = 10;
inline constexpr std::chrono::milliseconds kBarUnreadInterval{1000};
// Who brings a changed count to the bar: the tab model at its own pace, or the caller, which paces it
// with the rest of what the count changes and calls push_unread_to_bar.
enum class UnreadPush { Paced, ByCaller };
// Stores the tab's count (capped); a change reaches the bar as `push` says. Nothing, or the error text
// ("sekme bulunamadı", the poison text).
std::optional<std::string> set_tab_unread(platform::Host& host, std::string_view label, uint32_t count,
                                          UnreadPush push = UnreadPush::Paced);
// Pushes the list to the bar when a count changed since its last push (UI thread).
void push_unread_to_bar(platform::Host& host);
void set_webview_visible(platform::Webview& webview, bool visible);
platform::Result<std::shared_ptr<platform::Webview>> active_tab_webview(platform::Host& host);
std::optional<Url> tab_home_url(Kind kind, const Url& crm);
bool is_tab_label(std::string_view label);
// Refuses the notification permission; other permissions are left to the engine.
platform::PermissionDecision deny_notification_permission(const platform::PermissionRequest& request);
// Every tab but "crm" (UI thread): no notification permission, no sound.
void silence_secondary_tab(platform::Host& host, platform::Webview& webview, platform::WebviewEngine& engine);
bool is_hex_color(std::string_view text);
std::string clean_page_title(std::string_view text);
void on_tab_title_changed(platform::Host& host, platform::Webview& webview, const std::string& title);
// What the strip shows ahead of the title of a tab whose document is at this address: none for the CRM
// origin, a local page of the program's (local_scheme) and no document yet; else the site: the origin
// without "https://" ("foreign.example", "crm.example:8443", "http://crm.example"), or for an address
// without a host of its own its first kMaxSiteText characters ("about:blank").
std::optional<std::string> foreign_site(std::string_view address, const Url& crm,
                                        std::string_view local_scheme);
// A tab's view shows a new document: its address is kept, and the bar told when the site it shows
// changes or a tab showing one moves on.
void on_tab_address_changed(platform::Host& host, platform::Webview& webview, const std::string& url);
std::optional<TabsView> build_tabs_view(platform::Host& host);
Json tabs_view_to_json(const TabsView& view);
// The compact JSON text, or the serialiser's error.
platform::Result<std::string> serialize_tabs_view(const TabsView& view);
// The view is built and sent on the UI thread (a task hands it there and waits).
void push_tabs_to_bar(platform::Host& host);
std::map<std::string, std::string> filter_tab_colors(const std::map<std::string, std::string>& read);
// Reads "tab-colors.json" text: an object whose values are all strings, nothing but white space after it;
// a repeated key keeps its last value. The parse error otherwise.
std::variant<std::map<std::string, std::string>, std::string> parse_tab_colors(std::string_view text);

}  // namespace kelvo::tabs
