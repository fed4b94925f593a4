// notify.cpp: the CRM tab's notification bridge, page toasts with their watcher, and shell toasts.
#include "notify.h"

#include <map>

#include "log.h"
#include "mute.h"
#include "state.h"
#include "tabs.h"
#include "window.h"

namespace kelvo::notify {

namespace {

// The page notifications that wait for their outcome, by id. Used on the UI thread only.
struct NotificationMap {
  // Entries are added by remember_page_notification and leave only on a Closed or Activated
  // outcome. A Shown outcome reports to the notification but keeps its entry.
  std::map<uint64_t, std::shared_ptr<platform::PageNotification>> waiting;
};
NotificationMap& notification_map(platform::Host& host) {
  return host.state_or_make<NotificationMap>();
}

// Shared by all hosts: fetch_add hands out 1, 2, 3 and so on, so no two notifications get the same
// id, even when several threads ask.
std::atomic<uint64_t> next_notification_id{1};

std::string app_id_of(platform::Host& host) {
  std::shared_ptr<AppState> state = get_app_state(host);
  return state ? state->config.app_id : std::string();
}

// A toast with the title and line, and the handler when one is given; the first failing step's error.
platform::Status show_toast(platform::Toasts& toasts, const std::string& app_id, const std::string& title,
                            const std::string& line, std::function<void()> on_activated) {
  // Each step stops at its first failure, and the toast is then never shown. The activation
  // handler is set only when one was given.
  platform::Result<std::unique_ptr<platform::Toast>> made = toasts.make(app_id);
  if (!made) return made.status();
  platform::Toast& toast = *made.value();
  if (platform::Status set = toast.set_title(title); !set) return set;
  if (platform::Status set = toast.set_line(line); !set) return set;
  if (on_activated) {
    if (platform::Status set = toast.set_activation_handler(std::move(on_activated)); !set) return set;
  }
  return toast.show();
}

}  // namespace

platform::PermissionDecision allow_notification_permission(platform::Host& host,
                                                           const platform::PermissionRequest& request) {
  // Only notification requests are decided here; any other kind gets Default. A notification is
  // granted only when the page URL parses and its origin equals the configured CRM URL's origin.
  // Otherwise it is denied.
  if (request.kind != platform::PermissionKind::Notifications) return platform::PermissionDecision::Default;
  std::shared_ptr<AppState> state = get_app_state(host);
  UrlParseResult page = parse_url(request.page_url);
  if (state && page.url && page.url->origin() == state->config.crm_url.origin())
    return platform::PermissionDecision::Grant;
  return platform::PermissionDecision::Deny;
}

void attach_notification_bridge(platform::Host& host, platform::WebviewEngine& engine) {
  // The first failure logs and returns. If the permission handler cannot be added, the
  // notification handler is never registered.
  platform::Status added = engine.add_permission_handler([&host](const platform::PermissionRequest& request) {
    return allow_notification_permission(host, request);
  });
  if (!added) {
    log::warn(log::target::notify, "Windows bildirim köprüsü takılamadı",
              {log::display("error", added.error())});
    return;
  }
  platform::Status registered =
      engine.set_notification_handler([&host](std::shared_ptr<platform::PageNotification> notification) {
        return on_notification_received(host, std::move(notification));
      });
  if (!registered) {
    log::warn(log::target::notify, "Windows bildirim köprüsü takılamadı",
              {log::display("error", registered.error())});
    return;
  }
  log::info(log::target::notify, "bildirim köprüsü takıldı (WebView2)");
}

bool on_notification_received(platform::Host& host,
                              std::shared_ptr<platform::PageNotification> notification) {
  // A null notification returns false. A muted one returns true with no toast and no map entry, so
  // no outcome is ever reported to it from here.
  if (!notification) return false;
  std::string title = notification->title();
  std::string body = notification->body();
  if (notifications_muted(host)) {
    log::debug_log(log::target::notify, "bildirim susturuldu");
    return true;
  }
  const uint64_t id = next_notification_id.fetch_add(1);
  // The notification is remembered before its toast is shown. A failing toast on the UI thread
  // delivers Closed at once, and that delivery must find the entry.
  remember_page_notification(host, id, notification);
  log::info(log::target::notify, "sayfa bildirimi gösteriliyor",
            {log::integer("id", id), log::display("title", title), log::integer("body_len", body.size())});
  show_page_toast(host, id, title, body);
  return true;
}

void remember_page_notification(platform::Host& host, uint64_t id,
                                std::shared_ptr<platform::PageNotification> notification) {
  notification_map(host).waiting[id] = std::move(notification);
}

std::size_t remembered_page_notifications(platform::Host& host) {
  return notification_map(host).waiting.size();
}

void show_page_toast(platform::Host& host, uint64_t id, const std::string& title, const std::string& body) {
  // Shared by the toast's activation handler, which sets it, and the watcher thread, which polls
  // it.
  auto activated = std::make_shared<std::atomic<bool>>(false);
  platform::Status shown =
      show_toast(host.toasts(), app_id_of(host), title, body, [activated] { activated->store(true); });
  if (!shown) {
    log::warn(log::target::notify, "Windows toast gösterilemedi", {log::display("error", shown.error())});
    // Closed removes the entry and tells the page its notification closed.
    post_toast_outcome(host, id, ToastOutcome::Closed);
    return;
  }
  // Shown only reports to the page; the entry stays until the watcher's outcome arrives.
  post_toast_outcome(host, id, ToastOutcome::Shown);
  platform::Status started =
      host.threads().spawn({}, [&host, id, activated] { watch_toast_activation(host, id, activated); });
  // Without a watcher nobody would ever close the page's notification.
  if (!started) post_toast_outcome(host, id, ToastOutcome::Closed);
}

void watch_toast_activation(platform::Host& host, uint64_t id, std::shared_ptr<std::atomic<bool>> activated) {
  ToastOutcome outcome = ToastOutcome::Closed;
  // The watch lasts kWatchPolls sleeps of kWatchInterval each. An activation seen after any sleep
  // ends it early as Activated; one that comes after the last poll counts as Closed.
  for (int poll = 0; poll < kWatchPolls; ++poll) {
    host.clock().sleep_for(kWatchInterval);
    if (activated->load()) {
      outcome = ToastOutcome::Activated;
      break;
    }
  }
  post_toast_outcome(host, id, outcome);
}

void post_toast_outcome(platform::Host& host, uint64_t id, ToastOutcome outcome) {
  // The map is used on the UI thread only, so an outcome from another thread is posted there.
  // Whether the post succeeded is not checked.
  if (host.on_ui_thread()) {
    deliver_toast_outcome(host, id, outcome);
    return;
  }
  (void)host.post([&host, id, outcome] { deliver_toast_outcome(host, id, outcome); });
}

void deliver_toast_outcome(platform::Host& host, uint64_t id, ToastOutcome outcome) {
  NotificationMap& map = notification_map(host);
  // Shown leaves the entry in place. Closed and Activated take it out before reporting, so any
  // later outcome for the same id finds nothing and is ignored.
  if (outcome == ToastOutcome::Shown) {
    auto found = map.waiting.find(id);
    if (found != map.waiting.end()) found->second->report_shown();
    return;
  }
  auto found = map.waiting.find(id);
  if (found == map.waiting.end()) return;
  std::shared_ptr<platform::PageNotification> notification = std::move(found->second);
  map.waiting.erase(found);
  if (outcome == ToastOutcome::Closed) {
    notification->report_closed();
    return;
  }
  // A click brings the main window forward and the CRM tab to the front before the page hears of
  // it.
  window::show_main_window(host);
  tabs::activate_tab(host, "crm");
  log::debug_log(log::target::notify, "bildirim tıklaması sayfaya iletildi", {log::integer("id", id)});
  notification->report_clicked();
}

void on_shell_toast_activated(platform::Shell& shell, const std::filesystem::path& path) {
  platform::Status revealed = shell.reveal_file(path);
  if (!revealed)
    log::warn(log::target::notify, "klasör açılamadı", {log::display("error", revealed.error())});
}

void show_shell_notification(platform::Host& host, const std::string& title, const std::string& body,
                             std::optional<std::filesystem::path> file) {
  log::info(log::target::notify, "kabuk bildirimi", {log::display("title", title)});
  platform::Toasts& toasts = host.toasts();
  platform::Shell& shell = host.shell();
  // The toast is made on a worker thread. The app id is read now, and title, body and file are
  // copied in; toasts and shell are held by reference and must outlive the task.
  platform::Status started = host.threads().spawn({}, [&toasts, &shell, app_id = app_id_of(host), title, body,
                                                       file = std::move(file)] {
    std::function<void()> on_activated;
    if (file) on_activated = [&shell, path = *file] { on_shell_toast_activated(shell, path); };
    platform::Status shown = show_toast(toasts, app_id, title, body, std::move(on_activated));
    if (!shown)
      log::warn(log::target::notify, "kabuk bildirimi gösterilemedi", {log::display("error", shown.error())});
  });
  if (!started)
    log::warn(log::target::notify, "kabuk bildirimi gösterilemedi", {log::display("error", started.error())});
}

}  // namespace kelvo::notify
