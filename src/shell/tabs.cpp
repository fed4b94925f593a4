// tabs.cpp: the tab model and its push to the bar.
#include "shell/tabs.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "foundation/log.h"
#include "foundation/text.h"
#include "shell/bar.h"
#include "shell/paced.h"
#include "shell/state.h"

namespace kelvo::tabs {

std::string_view kind_label(Kind kind) {
  switch (kind) {
    case Kind::Main:
      return "crm";
    case Kind::Chat:
      return "chat";
    case Kind::Mail:
      return "mail";
    case Kind::Extra:
      return "";
  }
  return "";
}

std::string_view kind_title(Kind kind) {
  switch (kind) {
    case Kind::Main:
      return "Kelvo";
    case Kind::Chat:
      return "Sohbet";
    case Kind::Mail:
      return "E-posta";
    case Kind::Extra:
      return "";
  }
  return "";
}

std::string_view kind_log_name(Kind kind) {
  switch (kind) {
    case Kind::Main:
      return "Main";
    case Kind::Chat:
      return "Chat";
    case Kind::Mail:
      return "Mail";
    case Kind::Extra:
      return "Extra";
  }
  return "Extra";
}

std::string_view kind_script_name(Kind kind) {
  switch (kind) {
    case Kind::Main:
      return "main";
    case Kind::Chat:
      return "chat";
    case Kind::Mail:
      return "mail";
    case Kind::Extra:
      return "extra";
  }
  return "extra";
}

std::optional<std::string_view> kind_default_color(Kind kind) {
  if (kind == Kind::Chat) return "#10b981";
  if (kind == Kind::Mail) return "#3b82f6";
  return std::nullopt;
}

std::optional<std::string_view> kind_icon(Kind kind) {
  if (kind == Kind::Chat) return "chat";
  if (kind == Kind::Mail) return "mail";
  return std::nullopt;
}

bool kind_closable(Kind kind) {
  return kind == Kind::Extra;
}

uint32_t next_extra_tab_number() {
  static std::atomic<uint32_t> counter{1};
  return counter.fetch_add(1);
}

void set_webview_visible(platform::Webview& webview, bool visible) {
  if (visible)
    (void)webview.show();
  else
    (void)webview.hide();
}

// The label must already be in the list, or nothing changes. The active label is set under the tab
// lock, and that lock is released before show_active_tab runs, because show_active_tab locks the
// list again itself.
void activate_tab(platform::Host& host, std::string_view label) {
  std::shared_ptr<AppState> state = get_app_state(host);
  if (!state) return;
  {
    auto tabs = state->tabs.lock();
    if (tabs.poisoned()) return;
    bool found = false;
    for (const Tab& tab : tabs->tabs) found = found || tab.label == label;
    if (!found) return;
    tabs->active = std::string(label);
  }
  show_active_tab(host);
}

// Labels are copied out under the lock so that show, focus and hide run with the lock released. If
// no tab is active, the active label is empty and every tab is hidden. The active view is shown
// before the others are hidden, and the bar is pushed last.
void show_active_tab(platform::Host& host) {
  if (!host.on_ui_thread()) {
    // A task hands the step to the UI thread and waits; once the loop has ended nothing is shown.
    (void)host.call_on_ui([&host] {
      show_active_tab(host);
      return true;
    });
    return;
  }
  std::shared_ptr<AppState> state = get_app_state(host);
  if (!state) return;
  std::string active;
  std::vector<std::string> others;
  {
    auto tabs = state->tabs.lock();
    if (tabs.poisoned()) return;
    active = tabs->active;
    for (const Tab& tab : tabs->tabs)
      if (tab.label != active) others.push_back(tab.label);
  }
  if (auto webview = active.empty() ? nullptr : host.webview(active)) {
    (void)webview->show();
    (void)webview->focus();
  }
  for (const std::string& other : others)
    if (auto webview = host.webview(other)) (void)webview->hide();
  push_tabs_to_bar(host);
}

namespace {

// The tab of this label in the list, or none.
Tab* tab_by_label(std::vector<Tab>& tabs, std::string_view label) {
  // The pointer is only valid while the caller still holds the tab lock and the vector is not
  // changed.
  auto found = std::find_if(tabs.begin(), tabs.end(), [label](const Tab& tab) { return tab.label == label; });
  return found == tabs.end() ? nullptr : &*found;
}

// The bar's side of the unread counts follows a count changing in a loop at a bounded pace. (Every change
// was pushed: a page changing its count a hundred times a second had the bar rebuild its tab strip as
// often, which kept the bar's web process busy for a third of a core.)
struct BarUnreadPace {
  paced::Pace pace;
  std::mutex mutex;
  bool stale = false;  // a count changed that no push has carried yet
};

// This only records that the bar is behind. A later push_unread_to_bar or push_tabs_to_bar sends
// the counts.
void mark_unread_stale(platform::Host& host) {
  BarUnreadPace& pace = host.state_or_make<BarUnreadPace>();
  std::lock_guard<std::mutex> lock(pace.mutex);
  pace.stale = true;
}

// The flag is set before the turn is taken, so a push planned for later still finds the bar stale
// when it runs. If a full push clears the flag first, the planned push does nothing.
void push_unread_paced(platform::Host& host) {
  mark_unread_stale(host);
  paced::Pace& pace = host.state_or_make<BarUnreadPace>().pace;
  paced::Turn turn = paced::take_turn(host, pace, kBarUnreadBurst, kBarUnreadInterval,
                                      [&host] { push_unread_to_bar(host); });
  // Unplanned: no later push to leave it to, so the count is shown now.
  if (turn != paced::Turn::Later) push_tabs_to_bar(host);
}

}  // namespace

// Returns early when a full push_tabs_to_bar has already carried every count since the count was
// last marked stale.
void push_unread_to_bar(platform::Host& host) {
  BarUnreadPace& pace = host.state_or_make<BarUnreadPace>();
  {
    std::lock_guard<std::mutex> lock(pace.mutex);
    if (!pace.stale) return;
  }
  push_tabs_to_bar(host);
}

// Returns an error text when the lock is poisoned or the label is unknown, and nullopt otherwise.
// The count is capped at kMaxUnread before it is compared. Setting the same count again therefore
// returns without marking or pushing anything. With UnreadPush::ByCaller, the count is only marked
// stale and the caller has to push.
std::optional<std::string> set_tab_unread(platform::Host& host, std::string_view label, uint32_t count,
                                          UnreadPush push) {
  AppState& state = require_app_state(host);
  bool changed = false;
  {
    auto tabs = state.tabs.lock();
    if (tabs.poisoned()) return std::string(kPoisonedLockText);
    Tab* found = tab_by_label(tabs->tabs, label);
    if (found == nullptr) return std::string("sekme bulunamadı");
    uint32_t stored = std::min(count, kMaxUnread);
    changed = found->unread != stored;
    found->unread = stored;
  }
  if (!changed) return std::nullopt;
  if (push == UnreadPush::ByCaller)
    mark_unread_stale(host);
  else
    push_unread_paced(host);
  return std::nullopt;
}

// Every failure gives the same message: no state, a poisoned lock, no active label, or no view
// under that label.
platform::Result<std::shared_ptr<platform::Webview>> active_tab_webview(platform::Host& host) {
  using R = platform::Result<std::shared_ptr<platform::Webview>>;
  const char* missing = "etkin sekme bulunamadı";
  std::shared_ptr<AppState> state = get_app_state(host);
  if (!state) return R::failure(missing);
  std::string active;
  {
    auto tabs = state->tabs.lock();
    if (tabs.poisoned()) return R::failure(missing);
    active = tabs->active;
  }
  if (active.empty()) return R::failure(missing);
  std::shared_ptr<platform::Webview> webview = host.webview(active);
  if (!webview) return R::failure(missing);
  return webview;
}

// Only Chat and Mail have a home address. Main and Extra give nullopt. Because the path has a
// leading slash, it replaces the whole path of the CRM address and keeps its origin. If resolving
// fails, the CRM address itself is used.
std::optional<Url> tab_home_url(Kind kind, const Url& crm) {
  const char* path = kind == Kind::Chat ? "/chat" : kind == Kind::Mail ? "/mail" : nullptr;
  if (path == nullptr) return std::nullopt;
  UrlParseResult resolved = parse_url(path, &crm);
  if (!resolved.url) return crm;
  return *resolved.url;
}

// This has to agree with kind_label and with the "tab-" plus number labels that create_tab_webview
// gives Extra tabs.
bool is_tab_label(std::string_view label) {
  return label == "crm" || label == "mail" || label == "chat" || label.starts_with("tab-");
}

// Only notification requests are answered. Every other kind is left as Default, so the engine or
// other handlers decide.
platform::PermissionDecision deny_notification_permission(const platform::PermissionRequest& request) {
  return request.kind == platform::PermissionKind::Notifications ? platform::PermissionDecision::Deny
                                                                 : platform::PermissionDecision::Default;
}

// The three steps are chained through done. Each step runs only if the one before it succeeded,
// and only the first failure is logged.
void silence_secondary_tab(platform::Host&, platform::Webview&, platform::WebviewEngine& engine) {
  platform::Status done = engine.add_permission_handler(deny_notification_permission);
  // The engine may grant the CRM origin's pages the permission in every tab (it holds it for all views of
  // the same web data): a notification of this tab is closed at once and never reaches the desktop.
  if (done)
    done = engine.set_notification_handler([](std::shared_ptr<platform::PageNotification> notification) {
      if (notification) notification->report_closed();
      return true;
    });
  if (done) done = engine.set_muted(true);
  if (!done) log::warn(log::target::tabs, "ek sekme susturulamadı", {log::display("error", done.error())});
}

// The text must be exactly seven characters: a '#' and six hex digits of either case. A
// three-digit form like "#abc" is refused.
bool is_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

namespace {

// Decodes one UTF-8 scalar at i (the text is valid UTF-8); returns its length.
std::size_t scalar_at(std::string_view text, std::size_t i, char32_t& out) {
  // The length is read from the lead byte alone. For example, the bytes C3 A9 give n = 2, and the
  // value is (0x03 << 6) | 0x29 = 0xE9. A sequence cut short at the end of the text is taken as
  // one raw byte, so the scan never reads past the end.
  unsigned char c = static_cast<unsigned char>(text[i]);
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + n > text.size()) n = 1;
  char32_t value = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  out = value;
  return n;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// If the text is all white space, begin reaches the end of the text and the result is empty.
std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    std::size_t n = scalar_at(text, begin, c);
    if (!is_white_space(c)) break;
    begin += n;
  }
  // Walk forward to find the end of the last non-space scalar.
  std::size_t end = begin;
  // Decoding forward avoids finding lead bytes from the back. end only moves past a scalar that is
  // not white space, so trailing spaces are dropped.
  for (std::size_t i = begin; i < text.size();) {
    char32_t c;
    std::size_t n = scalar_at(text, i, c);
    i += n;
    if (!is_white_space(c)) end = i;
  }
  return text.substr(begin, end - begin);
}

// The first `most` characters (Unicode scalar values) of the text.
std::string_view first_characters(std::string_view text, std::size_t most) {
  // The text is counted in scalars, not bytes, so for valid UTF-8 the cut never splits a multibyte
  // sequence. A most of 0 gives an empty view.
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < most; ++count) {
    char32_t c;
    i += scalar_at(text, i, c);
  }
  return text.substr(0, i);
}

}  // namespace

// The text is trimmed first, then one fixed suffix is removed once, then the result is capped at
// 200 characters. An empty result is what on_tab_title_changed treats as no title.
std::string clean_page_title(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  constexpr std::string_view suffix = " - OnlyOffice";
  if (trimmed.ends_with(suffix)) trimmed.remove_suffix(suffix.size());
  return std::string(first_characters(trimmed, 200));
}

// Returns the text the bar shows for an address outside the CRM origin, or nullopt for an empty
// address, a local page or a CRM page. An https origin is shown without its scheme. Another tuple
// origin is shown in full.
std::optional<std::string> foreign_site(std::string_view address, const Url& crm,
                                        std::string_view local_scheme) {
  if (address.empty()) return std::nullopt;
  UrlParseResult parsed = parse_url(address);
  if (parsed.url) {
    if (parsed.url->scheme() == local_scheme) return std::nullopt;
    auto origin = parsed.url->origin();
    if (origin == crm.origin()) return std::nullopt;
    std::string text = origin.ascii_serialization();
    // The scheme is shown only when it is not the usual one, so that http:// on the CRM's own host
    // never reads as the CRM.
    constexpr std::string_view usual = "https://";
    if (text.starts_with(usual)) return text.substr(usual.size());
    if (text != "null") return text;
  }
  // This is reached for an address that does not parse, or for one whose origin serializes as
  // "null". For example, "about:blank" comes back as itself, cut to kMaxSiteText characters.
  return std::string(first_characters(address, kMaxSiteText));
}

void on_tab_address_changed(platform::Host& host, platform::Webview& webview, const std::string& url) {
  std::shared_ptr<AppState> state = get_app_state(host);
  if (!state) return;
  const Url& crm = state->config.crm_url;
  const std::string local = host.local_page_origin().scheme;
  // The address is cut before it is compared, so an address longer than kMaxTabAddress compares
  // against the stored cut form and does not look changed every time.
  std::string address(first_characters(url, kMaxTabAddress));
  {
    auto tabs = state->tabs.lock();
    if (tabs.poisoned()) return;
    Tab* found = tab_by_label(tabs->tabs, webview.label());
    if (found == nullptr || found->address == address) return;
    // The bar only shows foreign addresses, so it is pushed when the old address or the new one is
    // foreign. A move between two CRM pages is stored without a push.
    const bool shown = foreign_site(found->address, crm, local) || foreign_site(address, crm, local);
    found->address = std::move(address);
    if (!shown) return;
  }
  push_tabs_to_bar(host);
}

void on_tab_title_changed(platform::Host& host, platform::Webview& webview, const std::string& title) {
  std::shared_ptr<AppState> state = get_app_state(host);
  if (!state) return;
  std::string cleaned = clean_page_title(title);
  {
    auto tabs = state->tabs.lock();
    if (tabs.poisoned()) return;
    Tab* found = tab_by_label(tabs->tabs, webview.label());
    // A pinned title never follows the page. Built-in tabs and Extra tabs opened with a usable
    // title are pinned. An empty cleaned title, or one equal to the stored title, is also ignored.
    if (found == nullptr || found->title_pinned || cleaned.empty() || cleaned == found->title) return;
    found->title = cleaned;
  }
  push_tabs_to_bar(host);
}

std::optional<TabsView> build_tabs_view(platform::Host& host) {
  std::shared_ptr<AppState> state = get_app_state(host);
  if (!state) return std::nullopt;
  const std::string local = host.local_page_origin().scheme;
  // The lock is held while the whole view is built, so the items and the active label come from
  // one state of the list.
  auto tabs = state->tabs.lock();
  if (tabs.poisoned()) return std::nullopt;
  TabsView view;
  for (const Tab& tab : tabs->tabs) {
    TabsViewItem item;
    item.id = tab.label;
    item.title = tab.title;
    item.closable = kind_closable(tab.kind);
    if (auto icon = kind_icon(tab.kind)) item.icon = std::string(*icon);
    // A colour stored under the tab's label wins over the kind's default. Main and Extra tabs have
    // no default, so they get a colour only from the stored map.
    if (auto color = tabs->colors.find(tab.label); color != tabs->colors.end())
      item.color = color->second;
    else if (auto fallback = kind_default_color(tab.kind))
      item.color = std::string(*fallback);
    item.unread = tab.unread;
    if (auto site = foreign_site(tab.address, state->config.crm_url, local)) {
      item.site = std::move(site);
      item.address = tab.address;
    }
    view.tabs.push_back(std::move(item));
  }
  view.active = tabs->active;
  return view;
}

Json tabs_view_to_json(const TabsView& view) {
  Json items = Json::array();
  for (const TabsViewItem& item : view.tabs) {
    Json entry = Json::object();
    entry["id"] = item.id;
    entry["title"] = item.title;
    entry["closable"] = item.closable;
    // Absent values are written as null rather than left out, so every item carries every key.
    entry["icon"] = item.icon ? Json(*item.icon) : Json(nullptr);
    entry["color"] = item.color ? Json(*item.color) : Json(nullptr);
    entry["unread"] = item.unread;
    entry["site"] = item.site ? Json(*item.site) : Json(nullptr);
    entry["address"] = item.address ? Json(*item.address) : Json(nullptr);
    items.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["tabs"] = std::move(items);
  out["active"] = view.active;
  return out;
}

// Errors thrown while writing the JSON text are turned into a failed result instead of leaving the
// function.
platform::Result<std::string> serialize_tabs_view(const TabsView& view) {
  try {
    return to_json_text(tabs_view_to_json(view));
  } catch (const std::exception& error) {
    return platform::Result<std::string>::failure(error.what());
  }
}

void push_tabs_to_bar(platform::Host& host) {
  if (!host.on_ui_thread()) {
    // Built and sent on the UI thread, so pushes reach the bar in the order the list changed.
    (void)host.call_on_ui([&host] {
      push_tabs_to_bar(host);
      return true;
    });
    return;
  }
  {
    // This push carries every count as it stands.
    BarUnreadPace& pace = host.state_or_make<BarUnreadPace>();
    std::lock_guard<std::mutex> lock(pace.mutex);
    pace.stale = false;
  }
  std::optional<TabsView> view = build_tabs_view(host);
  if (!view) return;
  bar::push_to_bar(host, "tabs", tabs_view_to_json(*view));
}

// Only the chat and mail keys are kept, and only with a valid hex colour. The value is lowercased,
// so "#10B981" is stored as "#10b981". Any other key, including crm, is dropped.
std::map<std::string, std::string> filter_tab_colors(const std::map<std::string, std::string>& read) {
  std::map<std::string, std::string> kept;
  for (const auto& [key, value] : read) {
    if ((key != "chat" && key != "mail") || !is_hex_color(value)) continue;
    std::string lower = value;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    kept[key] = lower;
  }
  return kept;
}

// Returns the map, or an error text. The text is an error if it is not a JSON object, if any value
// is not a string, or if the parse throws. A single non-string value rejects the whole map, not
// just its key.
std::variant<std::map<std::string, std::string>, std::string> parse_tab_colors(std::string_view text) {
  std::map<std::string, std::string> colors;
  try {
    // The parser keeps the last value of a repeated key.
    Json parsed = Json::parse(text.begin(), text.end());
    if (!parsed.is_object()) return std::string("invalid type: expected a map");
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
      if (!it.value().is_string()) {
        return "invalid type: " + std::string(it.value().type_name()) + ", expected a string for key `" +
               it.key() + "`";
      }
      colors[it.key()] = it.value().get<std::string>();
    }
  } catch (const Json::exception& error) {
    return std::string(error.what());
  }
  return colors;
}

}  // namespace kelvo::tabs
