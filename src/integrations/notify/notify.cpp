// notify.cpp: the CRM tab's notification bridge, page toasts with their watcher, and shell toasts.
#include "integrations/notify/notify.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "foundation/text.h"
#include "integrations/notify/mute.h"
#include "platform/call_budget.h"
#include "shell/state.h"
#include "shell/tabs.h"
#include "shell/window.h"

namespace kelvo::notify {

namespace {

// The page notifications that wait for their outcome, by id. Used on the UI thread only.
struct NotificationMap {
  std::map<uint64_t, std::shared_ptr<platform::PageNotification>> waiting;
  bool refusal_logged = false;  // the current run of notifications refused for kMaxWaitingToasts
};
NotificationMap& notification_map(platform::Host& host) {
  return host.state_or_make<NotificationMap>();
}

std::atomic<uint64_t> next_notification_id{1};

struct ShellToastBudget : platform::CallBudget {};

// The shown page toasts whose activation flag is polled, and whether the one thread that polls them runs.
// Each toast is polled kWatchPolls times, kWatchInterval apart, from the first poll after it came; the
// thread ends when no toast is left and the next toast starts it again. (A thread per toast let a page
// that notifies in a loop start thousands of threads that each lived for a minute.)
struct WatchedToast {
  uint64_t id = 0;
  std::shared_ptr<std::atomic<bool>> activated;
  int polls = 0;
};
struct ToastWatcher {
  std::mutex mutex;
  std::vector<WatchedToast> watched;
  bool running = false;
};

void run_toast_watcher(platform::Host& host, ToastWatcher& watcher) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(watcher.mutex);
      if (watcher.watched.empty()) {
        watcher.running = false;
        return;
      }
    }
    host.clock().sleep_for(kWatchInterval);
    std::vector<std::pair<uint64_t, ToastOutcome>> ended;
    {
      std::lock_guard<std::mutex> lock(watcher.mutex);
      std::erase_if(watcher.watched, [&ended](WatchedToast& toast) {
        ++toast.polls;
        if (toast.activated->load()) {
          ended.emplace_back(toast.id, ToastOutcome::Activated);
          return true;
        }
        if (toast.polls < kWatchPolls) return false;
        ended.emplace_back(toast.id, ToastOutcome::Closed);
        return true;
      });
    }
    for (const auto& [id, outcome] : ended) post_toast_outcome(host, id, outcome);
  }
}

std::string app_id_of(platform::Host& host) {
  std::shared_ptr<AppState> state = get_app_state(host);
  return state ? state->config.app_id : std::string();
}

// Hands a toast with the title and line (and the handler when one is given) to the desktop; `done` gets
// the first failing step's error or the desktop's answer, on whatever thread that comes.
void show_toast(platform::Toasts& toasts, const std::string& app_id, const std::string& title,
                const std::string& line, std::function<void()> on_activated, platform::Toast::Done done) {
  platform::Result<std::unique_ptr<platform::Toast>> made = toasts.make(app_id);
  if (!made) return done(made.status());
  platform::Toast& toast = *made.value();
  platform::Status set = toast.set_title(title);
  if (set) set = toast.set_line(line);
  if (set && on_activated) set = toast.set_activation_handler(std::move(on_activated));
  if (!set) return done(set);
  toast.show(std::move(done));
}

// Runs the closure on the UI thread: in place there, else posted (dropped once the loop has ended).
void on_ui_thread(platform::Host& host, std::function<void()> closure) {
  if (host.on_ui_thread()) {
    closure();
    return;
  }
  (void)host.post(std::move(closure));
}

}  // namespace

platform::PermissionDecision allow_notification_permission(platform::Host& host,
                                                           const platform::PermissionRequest& request) {
  if (request.kind != platform::PermissionKind::Notifications) return platform::PermissionDecision::Default;
  std::shared_ptr<AppState> state = get_app_state(host);
  UrlParseResult page = parse_url(request.page_url);
  if (state && page.url && page.url->origin() == state->config.crm_url.origin())
    return platform::PermissionDecision::Grant;
  return platform::PermissionDecision::Deny;
}

void attach_notification_bridge(platform::Host& host, platform::WebviewEngine& engine) {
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
  if (!notification) return false;
  std::string title = notification->title();
  std::string body = notification->body();
  const std::size_t body_len = body.size();
  // What the desktop is sent stays far below what its bus carries: a body of tens of megabytes made the
  // bus close the program's connection, and the program then ended.
  title = std::string(utf8_head(title, kMaxToastTextBytes));
  body = std::string(utf8_head(body, kMaxToastTextBytes));
  if (notifications_muted(host)) {
    log::debug_log(log::target::notify, "bildirim susturuldu");
    notification->drop();
    return true;
  }
  // A page that notifies in a loop would send the desktop a toast for each: beyond the bound of toasts
  // waiting for their outcome, a notification is closed at once and shows nothing (no id is taken).
  NotificationMap& map = notification_map(host);
  if (map.waiting.size() >= kMaxWaitingToasts) {
    if (!map.refusal_logged)
      log::warn(log::target::notify, "çok fazla bildirim bekliyor, gösterilmedi",
                {log::integer("limit", kMaxWaitingToasts)});
    map.refusal_logged = true;
    notification->report_closed();
    return true;
  }
  map.refusal_logged = false;
  const uint64_t id = next_notification_id.fetch_add(1);
  remember_page_notification(host, id, notification);
  log::info(log::target::notify, "sayfa bildirimi gösteriliyor",
            {log::integer("id", id), log::display("title", title), log::integer("body_len", body_len)});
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
  auto activated = std::make_shared<std::atomic<bool>>(false);
  // The desktop's answer can take its time (a service that never answers is given up on only after its
  // time-out): the UI thread goes on, and the outcome follows the answer there.
  show_toast(
      host.toasts(), app_id_of(host), title, body, [activated] { activated->store(true); },
      [&host, id, activated](platform::Status shown) {
        on_ui_thread(host, [&host, id, activated, shown] {
          if (!shown) {
            log::warn(log::target::notify, "Windows toast gösterilemedi",
                      {log::display("error", shown.error())});
            post_toast_outcome(host, id, ToastOutcome::Closed);
            return;
          }
          post_toast_outcome(host, id, ToastOutcome::Shown);
          watch_toast_activation(host, id, activated);
        });
      });
}

void watch_toast_activation(platform::Host& host, uint64_t id, std::shared_ptr<std::atomic<bool>> activated) {
  ToastWatcher& watcher = host.state_or_make<ToastWatcher>();
  {
    std::lock_guard<std::mutex> lock(watcher.mutex);
    watcher.watched.push_back(WatchedToast{id, std::move(activated), 0});
    if (watcher.running) return;
    watcher.running = true;
  }
  platform::Status started =
      host.threads().spawn({}, [&host, &watcher] { run_toast_watcher(host, watcher); });
  if (started) return;
  // Without a watcher nobody would ever close the page's notifications.
  std::vector<WatchedToast> orphaned;
  {
    std::lock_guard<std::mutex> lock(watcher.mutex);
    watcher.running = false;
    orphaned.swap(watcher.watched);
  }
  for (const WatchedToast& toast : orphaned) post_toast_outcome(host, toast.id, ToastOutcome::Closed);
}

void post_toast_outcome(platform::Host& host, uint64_t id, ToastOutcome outcome) {
  if (host.on_ui_thread()) {
    deliver_toast_outcome(host, id, outcome);
    return;
  }
  (void)host.post([&host, id, outcome] { deliver_toast_outcome(host, id, outcome); });
}

void deliver_toast_outcome(platform::Host& host, uint64_t id, ToastOutcome outcome) {
  NotificationMap& map = notification_map(host);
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
  // A page can end downloads in a loop (a frame of any origin included): the desktop is sent a burst of
  // their toasts and then one a second; the others are left out, with one warning per run.
  bool first_refusal = false;
  if (!platform::take_from_budget(host.state_or_make<ShellToastBudget>(), host.clock().now(),
                                  kShellToastBurst, kShellToastInterval, first_refusal)) {
    if (first_refusal)
      log::warn(log::target::notify, "çok fazla kabuk bildirimi, gösterilmedi",
                {log::display("title", title)});
    return;
  }
  platform::Shell& shell = host.shell();
  std::function<void()> on_activated;
  if (file) on_activated = [&shell, path = *file] { on_shell_toast_activated(shell, path); };
  show_toast(host.toasts(), app_id_of(host), title, body, std::move(on_activated),
             [](platform::Status shown) {
               if (!shown)
                 log::warn(log::target::notify, "kabuk bildirimi gösterilemedi",
                           {log::display("error", shown.error())});
             });
}

}  // namespace kelvo::notify
