// tab_webviews.cpp: tab webview creation, the navigation guard and the new-window flow.
#include "shell/tab_webviews.h"

#include <atomic>
#include <map>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "page_offer_text.h"
#include "page_script_text.h"
#include "shell/external.h"
#include "shell/pending_drops.h"
#include "shell/state.h"
#include "shell/window.h"

namespace kelvo::tabs {

namespace {

std::mutex hooks_mutex;
TabHooks& hooks_record() {
  static TabHooks hooks;
  return hooks;
}
TabHooks current_hooks() {
  std::lock_guard<std::mutex> lock(hooks_mutex);
  return hooks_record();
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    at += value.size();
  }
}

// The table of kept new-window requests; used on the UI thread only.
struct NewWindowTable {
  std::map<uint32_t, std::shared_ptr<platform::NewWindowRequest>> kept;
};
NewWindowTable& new_window_table(platform::Host& host) {
  return host.state_or_make<NewWindowTable>();
}

uint32_t next_request_id() {
  static std::atomic<uint32_t> counter{1};
  return counter.fetch_add(1);
}

}  // namespace

void set_tab_hooks(TabHooks hooks) {
  std::lock_guard<std::mutex> lock(hooks_mutex);
  hooks_record() = std::move(hooks);
}

std::string_view page_script_template() {
  return kPageScriptText;
}

std::string_view page_offer_template() {
  return kPageOfferText;
}

std::string crm_origin_text(const Url& crm) {
  return crm.origin().ascii_serialization();
}

std::string fill_page_script(std::string_view script, const Url& crm, Kind kind) {
  std::string text(script);
  // The origin sits inside a JavaScript string literal: written as a JSON string's content, it cannot
  // end the literal or add script.
  std::string quoted = to_json_text(Json(crm_origin_text(crm)));
  replace_all(text, "__KELVO_ORIGIN__", std::string_view(quoted).substr(1, quoted.size() - 2));
  replace_all(text, "__KELVO_DIAG__", "false");
  replace_all(text, "__KELVO_PLATFORM__", "windows");
  replace_all(text, "__KELVO_TAB__", kind_script_name(kind));
  return text;
}

platform::PermissionDecision decide_tab_permission(const Url& crm,
                                                   const platform::PermissionRequest& request) {
  if (request.kind != platform::PermissionKind::ClipboardRead) return platform::PermissionDecision::Default;
  auto of_crm = [&crm](const std::string& address) {
    UrlParseResult parsed = parse_url(address);
    return parsed.url && parsed.url->origin() == crm.origin();
  };
  // The view's page and the document that reads (a frame of another origin is none the host knows).
  if (of_crm(request.page_url) && request.document_url && of_crm(*request.document_url))
    return platform::PermissionDecision::Grant;
  return platform::PermissionDecision::Deny;
}

namespace {

// An address as the log shows addresses; one that does not parse as it was given.
std::string loggable_url(const std::string& address) {
  UrlParseResult parsed = parse_url(address);
  return parsed.url ? external::redact_url(*parsed.url) : address;
}

std::string_view page_end_reason_name(platform::PageEndReason reason) {
  switch (reason) {
    case platform::PageEndReason::Crashed:
      return "Crashed";
    case platform::PageEndReason::MemoryLimit:
      return "MemoryLimit";
    case platform::PageEndReason::Ended:
      return "Ended";
  }
  return "Ended";
}

std::string certificate_problem_names(const platform::CertificateProblems& problems) {
  const std::pair<bool, const char*> named[] = {
      {problems.unknown_issuer, "UnknownIssuer"},
      {problems.wrong_host, "WrongHost"},
      {problems.expired, "Expired"},
      {problems.not_yet_valid, "NotYetValid"},
      {problems.revoked, "Revoked"},
      {problems.insecure, "Insecure"},
  };
  std::string text = "[";
  for (const auto& [found, name] : named) {
    if (!found) continue;
    if (text.size() > 1) text += ", ";
    text += name;
  }
  return text + "]";
}

}  // namespace

void log_page_end(std::string_view label, const platform::PageEnd& end) {
  log::warn(log::target::tabs, "sekmenin sayfa işlemi sona erdi",
            {log::text("id", label), log::display("url", loggable_url(end.url)),
             log::debug("reason", page_end_reason_name(end.reason))});
}

void log_load_failure(std::string_view label, const platform::LoadFailure& failure) {
  // A load that only stopped (another navigation, a download) or went to the default browser is no
  // trouble of the page's: it is told at debug level only.
  std::vector<log::Field> fields = {log::text("id", label), log::display("url", loggable_url(failure.url)),
                                    log::display("domain", failure.domain),
                                    log::integer("code", failure.code),
                                    log::display("error", failure.message)};
  if (failure.certificate)
    fields.push_back(log::debug("certificate", certificate_problem_names(*failure.certificate)));
  log::emit(failure.shown ? log::Level::Warn : log::Level::Debug, log::target::tabs, "sayfa yüklenemedi",
            std::span<const log::Field>(fields));
}

bool on_tab_navigation(platform::Host& host, const Url& crm, const Url& target) {
  platform::LocalPageOrigin local = host.local_page_origin();
  std::string_view scheme = target.scheme();
  if (scheme == local.scheme || scheme == "about") return true;
  if (scheme == "http" || scheme == "https") {
    if (target.host() && *target.host() == local.http_host) return true;
    if (scheme == crm.scheme() && target.host() == crm.host() &&
        target.port_or_known_default() == crm.port_or_known_default()) {
      return true;
    }
  }
  external::open_external_url(host, target);
  return false;
}

platform::Result<std::shared_ptr<platform::Webview>> create_tab_webview(platform::Host& host,
                                                                        TabRequest request) {
  using R = platform::Result<std::shared_ptr<platform::Webview>>;
  std::shared_ptr<platform::Window> main = host.window(window::kMainWindowLabel);
  if (!main) return R::failure("window not found");
  AppState& state = require_app_state(host);
  const Url& crm = state.config.crm_url;

  // An extra tab takes its place under the tab lock before its view is made, so overlapping openings
  // cannot pass the bound together; the place is given back once the tab is listed or was not made.
  const bool extra = request.kind == Kind::Extra;
  if (extra) {
    auto tabs = state.tabs.lock();
    if (tabs.poisoned()) return R::failure(kPoisonedLockText);
    std::size_t open = tabs->opening_extra;
    for (const Tab& tab : tabs->tabs) open += tab.kind == Kind::Extra ? 1 : 0;
    if (open >= kMaxExtraTabs) return R::failure(kTooManyTabsText);
    ++tabs->opening_extra;
  }
  auto give_back_place = [&state, extra] {
    if (!extra) return;
    auto tabs = state.tabs.lock();
    if (!tabs.poisoned() && tabs->opening_extra > 0) --tabs->opening_extra;
  };

  std::string label = request.kind == Kind::Extra ? "tab-" + std::to_string(next_extra_tab_number())
                                                  : std::string(kind_label(request.kind));
  platform::WebviewSpec spec;
  spec.label = label;
  if (const Url* web = std::get_if<Url>(&request.url))
    spec.url = platform::WebviewUrl::web(web->href());
  else
    spec.url = platform::WebviewUrl::local(std::get<std::string>(request.url));
  // The shell's side of the page script runs in a script world of its own, out of the page's reach; the
  // page is offered __kelvoDesktop and its clipboard reads from its own world.
  spec.shell_world = true;
  spec.init_scripts.push_back(fill_page_script(page_script_template(), crm, request.kind));
  spec.page_scripts.push_back(fill_page_script(page_offer_template(), crm, request.kind));
  spec.data_dir = state.config.webview_data_dir;
  spec.host_drop_handling = false;
  spec.clipboard_access = true;
  // Read only by a document of the CRM origin in the view's top frame, one read at a time as the page
  // script announces it (a frame, a blank pop-up or a foreign page gets none).
  spec.clipboard_pages = [crm](const std::string& url) {
    UrlParseResult page = parse_url(url);
    return page.url && page.url->origin() == crm.origin();
  };
  spec.focus = request.activate;
  {
    auto theme = state.theme.lock();
    if (!theme.poisoned()) spec.background = theme->bg;  // what the tab shows before its page draws
  }
  // Behind the pages themselves a browser's white: a page that sets no background of its own (a pop-up
  // the CRM writes) has dark text meant for it, unreadable on a dark theme's colour.
  spec.page_background = kPageBackground;
  spec.on_title = [&host](platform::Webview& webview, const std::string& title) {
    on_tab_title_changed(host, webview, title);
  };
  spec.on_address = [&host](platform::Webview& webview, const std::string& url) {
    on_tab_address_changed(host, webview, url);
  };
  // This engine hands the page no files of a drop from another program: the host takes the drop, its files
  // are kept under the drop's number, and the page script is told the number and the point it was let go
  // at, in its own world, to ask for exactly that drop's files.
  spec.on_file_drop = [&host](platform::Webview& webview, const platform::FileDrop& drop) {
    std::shared_ptr<AppState> state = get_app_state(host);
    if (!state) return;
    dropfiles::RecordedDrop recorded =
        dropfiles::record_drop(state->pending_drops, webview.label(), drop.paths, host.clock().now());
    if (recorded.drop == 0) return;
    log::debug_log(log::target::dropfiles, "dosyalar bırakıldı",
                   {log::display("view", webview.label()), log::integer("drop", recorded.drop),
                    log::integer("count", drop.paths.size() - recorded.left_out)});
    if (recorded.left_out > 0) {
      log::warn(
          log::target::dropfiles, "bırakılan dosyaların fazlası alınmadı",
          {log::integer("left_out", recorded.left_out), log::integer("limit", dropfiles::kMaxPendingDrops)});
    }
    (void)webview.eval_in_shell_world(dropfiles::drop_notice_script(recorded.drop, drop.x, drop.y));
  };
  spec.on_download = [&host](platform::Webview& webview, const platform::DownloadEvent& event) {
    TabHooks hooks = current_hooks();
    if (hooks.on_download_event) return hooks.on_download_event(host, webview, event);
    return true;
  };
  spec.on_page_end = [](platform::Webview& webview, const platform::PageEnd& end) {
    log_page_end(webview.label(), end);
  };
  spec.on_load_failure = [](platform::Webview& webview, const platform::LoadFailure& failure) {
    log_load_failure(webview.label(), failure);
  };
  if (request.guard_navigation) {
    spec.on_navigation = [&host, crm](const platform::NavigationRequest& navigation) {
      if (!navigation.main_frame) return true;
      UrlParseResult target = parse_url(navigation.url);
      if (!target.url) return false;
      return on_tab_navigation(host, crm, *target.url);
    };
  }
  spec.on_permission = [crm](const platform::PermissionRequest& permission) {
    return decide_tab_permission(crm, permission);
  };
  // The CRM origin has the permission up front: its page in the CRM tab may ask as it loads.
  if (request.kind == Kind::Main) spec.notification_answer_origin = crm_origin_text(crm);
  spec.opener = request.opener;
  platform::LogicalSize size = window::content_size();
  spec.bounds = {0, window::BAR_HEIGHT, size.width, size.height};

  R created = main->add_webview(std::move(spec));
  if (!created) {
    give_back_place();
    return created;
  }
  std::shared_ptr<platform::Webview> webview = created.value();

  std::optional<std::string> title;
  if (request.kind != Kind::Extra) {
    title = std::string(kind_title(request.kind));
  } else if (request.title) {
    std::string cleaned = clean_page_title(*request.title);
    if (!cleaned.empty()) title = std::move(cleaned);
  }
  // A blank pop-up is a document from the start, which its opener (of any origin) fills: it is not the
  // CRM's until a CRM page comes.
  std::string address;
  if (request.opener) {
    platform::Result<std::string> asked = request.opener->uri();
    if (asked && (asked->empty() || *asked == "about:blank")) address = "about:blank";
  }
  {
    auto tabs = state.tabs.lock();
    if (!tabs.poisoned()) {
      tabs->tabs.push_back(
          Tab{label, title.value_or(kNewTabTitle), 0, title.has_value(), request.kind, std::move(address)});
      if (extra && tabs->opening_extra > 0) --tabs->opening_extra;
    }
  }

  std::weak_ptr<platform::Webview> weak = webview;
  if (request.kind == Kind::Main) {
    platform::Status posted = webview->with_engine([&host, weak](platform::WebviewEngine& engine) {
      TabHooks hooks = current_hooks();
      if (auto view = weak.lock(); view && hooks.attach_notification_bridge)
        hooks.attach_notification_bridge(host, *view, engine);
    });
    if (!posted)
      log::warn(log::target::tabs, "bildirim köprüsü takılamadı", {log::display("error", posted.error())});
  } else {
    (void)webview->with_engine([&host, weak](platform::WebviewEngine& engine) {
      TabHooks hooks = current_hooks();
      if (auto view = weak.lock(); view && hooks.silence_secondary_tab)
        hooks.silence_secondary_tab(host, *view, engine);
    });
  }
  platform::Status bridged = webview->with_engine(
      [&host](platform::WebviewEngine& engine) { attach_new_window_bridge(host, engine); });
  if (!bridged)
    log::warn(log::target::tabs, "yeni pencere köprüsü takılamadı", {log::display("error", bridged.error())});

  if (request.activate) {
    activate_tab(host, label);
  } else {
    set_webview_visible(*webview, false);
    push_tabs_to_bar(host);
  }
  log::debug_log(log::target::tabs, "sekme açıldı",
                 {log::text("id", label), log::debug("kind", kind_log_name(request.kind))});
  return webview;
}

void attach_new_window_bridge(platform::Host& host, platform::WebviewEngine& engine) {
  platform::Status registered =
      engine.set_new_window_handler([&host](std::shared_ptr<platform::NewWindowRequest> request) {
        return on_new_window_requested(host, request);
      });
  if (!registered) {
    log::warn(log::target::tabs, "yeni pencere köprüsü takılamadı (WebView2)",
              {log::display("error", registered.error())});
  }
}

platform::Status on_new_window_requested(platform::Host& host,
                                         std::shared_ptr<platform::NewWindowRequest> request) {
  if (!request) return platform::Status::success();
  platform::Result<std::string> uri = request->uri();
  if (!uri) return uri.status();
  bool same_origin = false;
  if (!uri->empty() && *uri != "about:blank") {
    UrlParseResult parsed = parse_url(*uri);
    if (!parsed.url) return request->mark_handled();
    const Url& crm = require_app_state(host).config.crm_url;
    if (parsed.url->origin() == crm.origin()) {
      same_origin = true;
    } else {
      external::open_external_url(host, *parsed.url);
      return request->mark_handled();
    }
  }
  // Keep the request.
  if (request->can_defer()) {
    if (platform::Status deferred = request->defer(); !deferred) return deferred;
  }
  uint32_t id = next_request_id();
  new_window_table(host).kept[id] = request;  // replaces (and releases) an entry under the same id
  if (!request->can_defer()) {
    // The engine needs the view before this handler returns: open the tab here.
    open_popup_tab(host, id, same_origin);
    return platform::Status::success();
  }
  platform::Status started =
      host.spawn_task([&host, id, same_origin] { forward_new_window_request(host, id, same_origin); });
  if (!started) complete_new_window_request(host, id, nullptr);
  return platform::Status::success();
}

void forward_new_window_request(platform::Host& host, uint32_t id, bool same_origin) {
  (void)host.post([&host, id, same_origin] { open_popup_tab(host, id, same_origin); });
}

void open_popup_tab(platform::Host& host, uint32_t id, bool same_origin) {
  auto kept = new_window_table(host).kept.find(id);
  TabRequest request;
  request.url = parse_url("about:blank").url.value();
  request.activate = true;
  request.guard_navigation = same_origin;
  request.kind = Kind::Extra;
  if (kept != new_window_table(host).kept.end()) request.opener = kept->second;
  platform::Result<std::shared_ptr<platform::Webview>> created = create_tab_webview(host, std::move(request));
  if (!created) {
    log::warn(log::target::tabs, "yeni sekme açılamadı", {log::display("error", created.error())});
    complete_new_window_request(host, id, nullptr);
    return;
  }
  std::shared_ptr<platform::Webview> webview = created.value();
  platform::Status scheduled =
      webview->with_engine([&host, id, weak = std::weak_ptr<platform::Webview>(webview)](
                               platform::WebviewEngine&) { new_window_completed(host, id, weak.lock()); });
  if (!scheduled) complete_new_window_request(host, id, nullptr);
}

void new_window_completed(platform::Host& host, uint32_t id, std::shared_ptr<platform::Webview> webview) {
  complete_new_window_request(host, id, std::move(webview));
}

void complete_new_window_request(platform::Host& host, uint32_t id,
                                 std::shared_ptr<platform::Webview> webview) {
  NewWindowTable& table = new_window_table(host);
  auto entry = table.kept.find(id);
  if (entry == table.kept.end()) return;
  std::shared_ptr<platform::NewWindowRequest> request = std::move(entry->second);
  table.kept.erase(entry);
  if (webview) {
    platform::Status set = request->set_new_window(*webview);
    if (!set)
      log::warn(log::target::tabs, "yeni sekme sayfaya verilemedi", {log::display("error", set.error())});
  }
  (void)request->mark_handled();
  (void)request->complete();
}

std::size_t kept_new_window_requests(platform::Host& host) {
  return new_window_table(host).kept.size();
}

}  // namespace kelvo::tabs
