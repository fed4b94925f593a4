// tab_commands.cpp: new, activate, close, colour and open of tabs; the reload of the chat and mail tabs.
#include "bridge/tab_commands.h"

#include <memory>
#include <utility>
#include <vector>

#include "bridge/commands.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "shell/external.h"
#include "shell/invoke_errors.h"
#include "shell/state.h"
#include "shell/tab_webviews.h"
#include "shell/tabs.h"

namespace kelvo::tab_commands {

using platform::Responder;
using platform::Status;

namespace {

// Turns a body's Status into the call's single answer: a success resolves with null, a failure
// rejects with the status's error text.
void answer(const Responder& responder, const Status& status) {
  if (status)
    responder.resolve(nullptr);
  else
    responder.reject(status.error());
}

// Runs the body as a task that answers the call with its outcome.
void spawn(platform::Host& host, const Responder& responder, std::function<Status()> body) {
  // The lambda copies the responder and moves the body in, so both stay alive for the task after
  // spawn returns; the call is answered only when body() has finished.
  commands::spawn_task(host, responder, [responder, body = std::move(body)] { answer(responder, body()); });
}

// Keeps only the outcome of creating the tab's webview and drops the handle, so callers learn
// success or the creation error and nothing else.
Status created(const platform::Result<std::shared_ptr<platform::Webview>>& webview) {
  return webview.status();
}

// The state for a command that works on it; unreachable before registration, refused rather than stopped.
std::shared_ptr<AppState> state_for(platform::Host& host) {
  // Every caller checks this for null and fails with unregistered_state_text naming its own
  // command.
  return get_app_state(host);
}

}  // namespace

// --- Task wrappers ---------------------------------------------------------------------------------------

void spawn_tab_new(platform::Host& host, std::string caller, Responder responder) {
  // host is captured by reference, so the Host must outlive the task; caller is moved in because
  // the task runs after this function has returned.
  spawn(host, responder, [&host, caller = std::move(caller)] { return tab_new(host, caller); });
}

// Same shape as spawn_tab_new: the owned strings move into the task, and the body answers through
// spawn.
void spawn_tab_activate(platform::Host& host, std::string caller, std::string id, Responder responder) {
  spawn(host, responder,
        [&host, caller = std::move(caller), id = std::move(id)] { return tab_activate(host, caller, id); });
}

void spawn_tab_close(platform::Host& host, std::string caller, std::string id, Responder responder) {
  spawn(host, responder,
        [&host, caller = std::move(caller), id = std::move(id)] { return tab_close(host, caller, id); });
}

void spawn_open_tab(platform::Host& host, std::string caller, std::string url,
                    std::optional<std::string> title, Responder responder) {
  // title stays optional all the way into the request; an absent title is passed on as it is.
  spawn(host, responder, [&host, caller = std::move(caller), url = std::move(url), title = std::move(title)] {
    return open_tab(host, caller, url, title);
  });
}

// --- Bodies ----------------------------------------------------------------------------------------------

Status tab_new(platform::Host& host, std::string_view caller) {
  // The bar check comes first, so a refused caller is answered before the state is looked up or
  // any tab is touched.
  if (Status checked = commands::require_bar_caller(caller); !checked) return checked;
  std::shared_ptr<AppState> state = state_for(host);
  if (!state) return Status::failure(invoke_errors::unregistered_state_text("tab_new"));
  // A new tab opens the configured CRM address, activated and navigation-guarded, as an Extra tab,
  // which is the only kind tab_close will remove.
  tabs::TabRequest request;
  request.url = state->config.crm_url;
  request.activate = true;
  request.guard_navigation = true;
  request.kind = tabs::Kind::Extra;
  return created(tabs::create_tab_webview(host, std::move(request)));
}

Status tab_activate(platform::Host& host, std::string_view caller, const std::string& id) {
  if (Status checked = commands::require_bar_caller(caller); !checked) return checked;
  // Whatever activate_tab does with an unknown id, this call answers success.
  tabs::activate_tab(host, id);
  return Status::success();
}

Status tab_close(platform::Host& host, std::string_view caller, const std::string& id) {
  if (Status checked = commands::require_bar_caller(caller); !checked) return checked;
  std::shared_ptr<AppState> state = state_for(host);
  if (!state) return Status::failure(invoke_errors::unregistered_state_text("tab_close"));
  // Remembers whether the closed tab was the active one, so the right refresh can run after the
  // lock is released.
  bool was_active = false;
  {
    auto tabs = state->tabs.lock();
    // A poisoned lock refuses the close before the list is read or changed.
    if (tabs.poisoned()) return Status::failure(kPoisonedLockText);
    std::vector<tabs::Tab>& list = tabs->tabs;
    std::size_t position = 0;
    while (position < list.size() && list[position].label != id) ++position;
    if (position == list.size()) return Status::failure(kTabNotFoundText);
    // Tabs of any kind other than Extra are refused with kFixedTabText before anything is erased.
    if (list[position].kind != tabs::Kind::Extra) return Status::failure(kFixedTabText);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
    // The neighbour becomes active under the same lock, so an overlapping close sees it and never a
    // tab that is gone.
    if (tabs->active == id) {
      was_active = true;
      // The tab before the erased position becomes active; e.g. closing the active c in [a,b,c,d]
      // leaves [a,b,d] with b active, closing the first tab picks the new first one, and an
      // emptied list clears the active label.
      if (position > 0)
        tabs->active = list[position - 1].label;
      else if (!list.empty())
        tabs->active = list.front().label;
      else
        tabs->active.clear();
    }
  }
  // The webview is closed outside the lock and its result is ignored; a list entry with no webview
  // is still removed.
  if (auto webview = host.webview(id)) (void)webview->close();
  // A closed active tab needs the newly chosen tab shown; otherwise only the bar's list is
  // refreshed.
  if (was_active)
    tabs::show_active_tab(host);
  else
    tabs::push_tabs_to_bar(host);
  log::debug_log(log::target::tabs, "sekme kapatıldı", {log::text("id", id)});
  return Status::success();
}

Status open_tab(platform::Host& host, std::string_view caller, const std::string& url,
                const std::optional<std::string>& title) {
  // Unlike the bar commands, any tab's page may call this, so the caller only has to be a tab
  // label.
  if (!tabs::is_tab_label(caller)) return Status::failure(commands::kOpenTabCallerText);
  std::shared_ptr<AppState> state = state_for(host);
  if (!state) return Status::failure(invoke_errors::unregistered_state_text("open_tab"));
  const Url& crm = state->config.crm_url;
  // The CRM address is given to parse_url as its base, so a relative address is read against it.
  UrlParseResult resolved = parse_url(url, &crm);
  if (!resolved.url) return Status::failure(resolved.error);
  // An address of any other origin never gets a tab: it goes to external::open_external_url, which
  // checks its scheme and its rate budget, and the call still answers success.
  if (!(resolved.url->origin() == crm.origin())) {
    external::open_external_url(host, *resolved.url);
    return Status::success();
  }
  tabs::TabRequest request;
  request.url = *resolved.url;
  request.title = title;
  request.activate = true;
  request.guard_navigation = true;
  request.kind = tabs::Kind::Extra;
  return created(tabs::create_tab_webview(host, std::move(request)));
}

// Keys come out in the map's sorted order, one per line; e.g. a map with chat set to #aabbcc gives
// the lines {, then two spaces and "chat": "#aabbcc", then }.
std::string tab_colors_text(const std::map<std::string, std::string>& colors) {
  if (colors.empty()) return "{}";
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value] : colors) {
    text += first ? "\n  " : ",\n  ";
    first = false;
    text += to_json_text(Json(key)) + ": " + to_json_text(Json(value));
  }
  return text + "\n}";
}

Status tab_set_color(platform::Host& host, std::string_view caller, const std::string& id,
                     const std::optional<std::string>& color) {
  if (Status checked = commands::require_bar_caller(caller); !checked) return checked;
  std::optional<tabs::Kind> kind;
  // Only the chat and mail tabs carry a colour; any other id is refused before the colour is even
  // checked.
  if (id == "chat") kind = tabs::Kind::Chat;
  if (id == "mail") kind = tabs::Kind::Mail;
  if (!kind) return Status::failure(kNoColorTabText);
  std::optional<std::string> lowered;
  if (color) {
    if (!tabs::is_hex_color(*color)) return Status::failure(kColorFormatText);
    // The colour is stored in lower case, so "#AABBCC" and "#aabbcc" are kept and compared as the
    // same value.
    lowered = *color;
    for (char& c : *lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::shared_ptr<AppState> state = state_for(host);
  if (!state) return Status::failure(invoke_errors::unregistered_state_text("tab_set_color"));
  std::map<std::string, std::string> copy;
  {
    auto tabs = state->tabs.lock();
    if (tabs.poisoned()) return Status::failure(kPoisonedLockText);
    // A reset, or a colour equal to the kind's default, removes the entry, so the map holds only
    // colours that differ from the defaults.
    if (!lowered || *lowered == tabs::kind_default_color(*kind))
      tabs->colors.erase(id);
    else
      tabs->colors[id] = *lowered;
    // The map is copied under the lock so that the file is written without holding it.
    copy = tabs->colors;
  }
  // Without a config directory the colours live only in memory; a failed directory creation or
  // write is logged, and the call still answers success.
  if (const auto& dir = state->config.config_dir) {
    Status saved = host.files().create_dirs(*dir);
    if (saved) saved = host.files().replace(*dir / tabs::kTabColorsFile, tab_colors_text(copy));
    if (!saved)
      log::warn(log::target::tabs, "sekme renkleri kaydedilemedi", {log::display("error", saved.error())});
  }
  tabs::push_tabs_to_bar(host);
  return Status::success();
}

void reload_chat_and_mail_tabs(platform::Host& host, const Url& crm) {
  // Chat and mail are handled separately: a missing webview is skipped and a failed navigation is
  // only logged, so one tab's failure never stops the other.
  for (tabs::Kind kind : {tabs::Kind::Chat, tabs::Kind::Mail}) {
    const std::string label(tabs::kind_label(kind));
    std::shared_ptr<platform::Webview> webview = host.webview(label);
    if (!webview) continue;
    std::optional<Url> home = tabs::tab_home_url(kind, crm);
    // When the kind has no home address of its own, the CRM address itself is loaded.
    const Url& target = home ? *home : crm;
    Status navigated = webview->navigate(platform::WebviewUrl::web(target.href()));
    if (!navigated)
      log::warn(log::target::tabs, "sekme yenilenemedi",
                {log::display("error", navigated.error()), log::text("id", label)});
  }
}

}  // namespace kelvo::tab_commands
