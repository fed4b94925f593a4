// headless/host.h: an in-process host. It runs a real event loop on the calling thread, records every
// window and webview operation in order, and lets a test raise every event a real host would deliver.
#pragma once
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/handover.h"
#include "platform/headless/fakes.h"
#include "platform/host.h"

namespace kelvo::platform::headless {

class HeadlessWindow;
class HeadlessWebview;
class HeadlessTray;

// How the engine answers new-window requests: with a deferral (the handler may return first) or
// needing the new view before the handler returns.
enum class NewWindowMode { Deferral, Immediate };

struct HeadlessOptions {
  NewWindowMode new_window_mode = NewWindowMode::Deferral;
  double scale_factor = 1.0;                                  // of every window at creation
  std::vector<PhysicalRect> monitors = {{0, 0, 1920, 1080}};  // the connected monitors, physical pixels
  // The operations that fail, e.g. "window.create", "window.show", "window.scale_factor",
  // "window.inner_size", "webview.create bar", "webview.create crm", "tray.icon", "tray.tooltip",
  // "tray.menu", "tray.show", "tray.checked", "autostart.is_enabled", "autostart.enable",
  // "autostart.disable".
  std::set<std::string> failing_operations;
};

// The services the host hands to the core. Any left empty gets the fake.
struct HeadlessServices {
  std::unique_ptr<Clock> clock;
  std::unique_ptr<Folders> folders;
  std::unique_ptr<Files> files;
  std::unique_ptr<Network> network;
  std::unique_ptr<Threads> threads;
  std::unique_ptr<Shell> shell;
  std::unique_ptr<Process> process;
  std::unique_ptr<PackageInstaller> package_installer;
  std::unique_ptr<Http> http;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<Toasts> toasts;
  std::unique_ptr<Clipboard> clipboard;
};

// A page call's answer, as the page would see it.
struct InvokeOutcome {
  std::mutex mutex;
  bool answered = false;
  bool ok = false;
  Json value;
};

// A new-window request as the engine saw it.
class HeadlessNewWindowRequest final : public NewWindowRequest {
 public:
  HeadlessNewWindowRequest(std::string uri, bool can_defer, ChangeSignal* signal)
      : uri_(std::move(uri)), can_defer_(can_defer), signal_(signal) {}
  Result<std::string> uri() const override { return uri_; }
  bool can_defer() const override { return can_defer_; }
  Status defer() override;
  Status set_new_window(Webview& webview) override;
  Status mark_handled() override;
  Status complete() override;
  // What happened to it.
  bool deferred();
  bool handled();
  bool completed();
  std::optional<std::string> new_window();

 private:
  std::mutex mutex_;
  std::string uri_;
  bool can_defer_;
  bool deferred_ = false, handled_ = false, completed_ = false;
  std::optional<std::string> new_window_;
  ChangeSignal* signal_;
};

class HeadlessNotification final : public PageNotification {
 public:
  HeadlessNotification(std::string title, std::string body)
      : title_(std::move(title)), body_(std::move(body)) {}
  std::string title() const override { return title_; }
  std::string body() const override { return body_; }
  void report_shown() override;
  void report_clicked() override;
  void report_closed() override;
  std::vector<std::string> reports();  // "shown", "clicked", "closed" in order

 private:
  std::string title_, body_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

class HeadlessHost final : public Host {
 public:
  explicit HeadlessHost(HeadlessOptions options = {}, HeadlessServices services = {});
  ~HeadlessHost() override;

  // --- Host ------------------------------------------------------------------------------------------
  std::unique_ptr<Component> make_single_instance_guard(std::string_view identifier,
                                                        SecondInstanceCallback on_second_instance) override;
  std::unique_ptr<Component> make_updater() override;
  std::unique_ptr<Component> make_window_state(std::string_view identifier,
                                               WindowStateSettings settings) override;
  std::unique_ptr<AutostartSwitch> make_autostart(AutostartSettings settings) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::shared_ptr<Webview> webview(std::string_view label) override;
  LocalPageOrigin local_page_origin() const override { return {"kelvo", "kelvo.localhost"}; }
  std::vector<PhysicalRect> monitors() override { return options_.monitors; }
  Status set_app_id(std::string_view identifier) override;
  void allow_notifications_from(const std::string& origin) override;
  Tray& tray() override;
  Clock& clock() override { return *services_.clock; }
  Folders& folders() override { return *services_.folders; }
  Files& files() override { return *services_.files; }
  Network& network() override { return *services_.network; }
  Threads& threads() override { return *services_.threads; }
  Shell& shell() override { return *services_.shell; }
  Process& process() override { return *services_.process; }
  PackageInstaller& package_installer() override { return *services_.package_installer; }
  Http& http() override { return *services_.http; }
  CredentialStore& credentials() override { return *services_.credentials; }
  Toasts& toasts() override { return *services_.toasts; }
  Clipboard& clipboard() override { return *services_.clipboard; }

  // The fakes, when the host made them (nothing when the test injected its own service).
  FakeClock* fake_clock() { return fake_clock_; }
  FakeFolders* fake_folders() { return fake_folders_; }
  RecordingFiles* recording_files() { return recording_files_; }
  FakeNetwork* fake_network() { return fake_network_; }
  CountedThreads* counted_threads() { return counted_threads_; }
  RecordingShell* recording_shell() { return recording_shell_; }
  RecordingProcess* recording_process() { return recording_process_; }
  FakePackageInstaller* fake_package_installer() { return fake_package_installer_; }
  FakeHttp* fake_http() { return fake_http_; }
  FakeCredentialStore* fake_credentials() { return fake_credentials_; }
  FakeToasts* fake_toasts() { return fake_toasts_; }
  FakeClipboard* fake_clipboard() { return fake_clipboard_; }

  // --- What happened ---------------------------------------------------------------------------------
  // Every window, webview, engine and component operation, in order.
  std::vector<std::string> operations();
  // The operations whose text begins with the prefix.
  std::vector<std::string> operations_starting(std::string_view prefix);
  void record(std::string operation);
  ChangeSignal& signal() { return signal_; }
  bool wait_until(const std::function<bool()>& predicate) { return signal_.wait_until(predicate); }
  bool loop_running();
  bool loop_ended();
  // The webviews that exist, in creation order.
  std::vector<std::string> webview_labels();
  // A webview's state as the host keeps it.
  struct WebviewState {
    std::string url;
    LogicalRect bounds;
    bool visible = true;
    bool focused = false;
    bool muted = false;
    std::vector<std::string> init_scripts;
    std::vector<std::string> page_scripts;  // the page's own world (with shell_world)
    bool shell_world = false;
    std::optional<std::filesystem::path> data_dir;
    bool host_drop_handling = true;
    bool clipboard_access = false;
    bool has_navigation_guard = false;
    bool notification_requests_answered = false;
  };
  std::optional<WebviewState> webview_state(std::string_view label);
  struct WindowState {
    bool visible = false, maximized = false, minimized = false, focused = false;
    bool fullscreen = false, decorated = true;
    bool page_fullscreen = false;  // the full screen is a page's
    double scale_factor = 1.0;
    PhysicalSize inner;
    std::optional<Icon> overlay;
    uint32_t overlay_count = 0;
    PhysicalPosition position;  // the frame's
  };
  std::optional<WindowState> window_state(std::string_view label);
  struct TrayState {
    bool shown = false;
    std::vector<Icon> icons;  // the picture at each size given
    std::string tooltip;
    std::vector<TrayMenuItem> menu;  // check items with their current mark
  };
  TrayState tray_state();

  // --- Events a test raises (from any thread; each is handled on the UI thread before it returns) ----
  // Waits until every closure posted before it has run.
  bool wait_idle();
  std::shared_ptr<InvokeOutcome> invoke(std::string_view webview_label, std::string page_url,
                                        std::string command, Json args,
                                        std::optional<std::string> invoke_key = std::nullopt,
                                        std::optional<std::string> args_text = std::nullopt);
  // A call whose arguments are given as the page's JSON text: parsed for args, kept as args_text.
  std::shared_ptr<InvokeOutcome> invoke_text(std::string_view webview_label, std::string page_url,
                                             std::string command, std::string args_text) {
    Json args = Json::parse(args_text, nullptr, false);
    return invoke(webview_label, std::move(page_url), std::move(command), std::move(args), std::nullopt,
                  std::move(args_text));
  }
  // The window's physical inner size changes (the scale stays).
  void resize(std::string_view window_label, PhysicalSize size);
  // The window's frame is moved (by the user or the window system).
  void move(std::string_view window_label, PhysicalPosition position);
  void change_scale(std::string_view window_label, double scale, PhysicalSize size);
  // A page in the window enters or leaves full screen, which the engine gives it by making the window
  // full screen (the new size and place come as events: resize, move).
  void page_fullscreen(std::string_view window_label, bool on);
  // A close request (the system's close button); true when the window closed.
  bool request_close(std::string_view window_label);
  void change_title(std::string_view webview_label, std::string title);
  // A navigation about to start; true when it went ahead.
  bool navigate_page(std::string_view webview_label, std::string url, bool main_frame = true);
  std::shared_ptr<HeadlessNewWindowRequest> request_new_window(std::string_view webview_label,
                                                               std::string uri);
  // A download event; for a started one, whether it may go ahead.
  bool download(std::string_view webview_label, DownloadEvent event);
  // Files dropped onto the webview by another program.
  void drop_files(std::string_view webview_label, std::vector<std::filesystem::path> paths);
  // A page notification; the handled flag and the notification object.
  std::pair<bool, std::shared_ptr<HeadlessNotification>> notify_page(std::string_view webview_label,
                                                                     std::string title, std::string body);
  // document_url: the document the host says asked (a clipboard read's), none when it knows none.
  PermissionDecision request_permission(std::string_view webview_label, PermissionKind kind,
                                        std::string page_url,
                                        std::optional<std::string> document_url = std::nullopt);
  // A pointer event on the shown tray icon; true when an icon handler got it.
  bool raise_tray_event(const TrayIconEvent& event);
  // The left button released on the icon.
  bool click_tray() { return raise_tray_event(TrayIconEvent::click(TrayIconEvent::Button::Left)); }
  // A menu item chosen by its id (a check item's mark flips first, as the menu does it); true when the
  // icon is shown and a menu handler got it. An id the menu does not hold is delivered all the same.
  bool choose_tray_item(std::string id);
  // The start-at-login entry as the switch sees it (false at first); a test changes it "by hand".
  bool autostart_enabled();
  void set_autostart_enabled(bool enabled);
  // A second start of the program (only once a single-instance guard was built): its hand-over message
  // is written and read as the guard does it.
  void start_second_instance(std::vector<std::string> args, std::string cwd);
  // A hand-over message as received (any bytes; a tag other than the hand-over tag is ignored).
  void hand_over_message(std::string message, uint32_t tag = kHandoverTag);
  // SIGTERM or SIGINT reaching the process while the loop runs.
  void send_quit_signal(QuitSignal signal);

  // Used by the host's windows and webviews.
  bool fails(const std::string& operation) const { return options_.failing_operations.count(operation) != 0; }
  const HeadlessOptions& options() const { return options_; }
  void window_closed(const std::string& label);
  void webview_closed(const std::string& label);
  std::shared_ptr<HeadlessWebview> add_webview_to(const std::string& window_label, WebviewSpec spec);
  std::shared_ptr<HeadlessWindow> find_window(std::string_view label);
  std::shared_ptr<HeadlessWebview> find_webview(std::string_view label);

 protected:
  void run_event_loop(std::function<void()> on_ready) override;
  bool post_to_loop(std::function<void()> task) override;
  void quit_loop() override;
  Result<std::shared_ptr<Window>> do_create_window(const WindowSpec& spec) override;

 private:
  HeadlessOptions options_;
  HeadlessServices services_;
  FakeClock* fake_clock_ = nullptr;
  FakeFolders* fake_folders_ = nullptr;
  RecordingFiles* recording_files_ = nullptr;
  FakeNetwork* fake_network_ = nullptr;
  CountedThreads* counted_threads_ = nullptr;
  RecordingShell* recording_shell_ = nullptr;
  RecordingProcess* recording_process_ = nullptr;
  FakePackageInstaller* fake_package_installer_ = nullptr;
  FakeHttp* fake_http_ = nullptr;
  FakeCredentialStore* fake_credentials_ = nullptr;
  FakeToasts* fake_toasts_ = nullptr;
  FakeClipboard* fake_clipboard_ = nullptr;
  ChangeSignal signal_;

  std::mutex loop_mutex_;
  std::condition_variable loop_wake_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false, quit_ = false, ended_ = false;

  std::mutex ops_mutex_;
  std::vector<std::string> operations_;

  std::mutex views_mutex_;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  std::vector<std::shared_ptr<HeadlessWebview>> webviews_;
  SecondInstanceCallback second_instance_;
  std::unique_ptr<HeadlessTray> tray_;
  std::mutex autostart_mutex_;
  bool autostart_enabled_ = false;
};

}  // namespace kelvo::platform::headless
