// headless/host.h: the in-process host the core tests run on, with what a test reads and raises on it.
// Its loop runs on the calling thread; every window, webview, engine, tray and component operation is
// recorded in order, and a test can raise every event a real host would deliver.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/handover.h"
#include "platform/headless/change_signal.h"
#include "platform/headless/components.h"
#include "platform/headless/engine_requests.h"
#include "platform/headless/event_loop.h"
#include "platform/headless/fakes.h"
#include "platform/headless/recording.h"
#include "platform/headless/services.h"
#include "platform/headless/tray.h"
#include "platform/headless/views.h"
#include "platform/host.h"

namespace kelvo::platform::headless {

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

// A page call's answer, as the page would see it.
struct InvokeOutcome {
  std::mutex mutex;
  bool answered = false;
  bool ok = false;
  Json value;
};

class HeadlessHost final : public Host, private WindowOwner, private WebviewOwner {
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
  Tray& tray() override { return tray_; }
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
  FakeClock* fake_clock() { return fakes_.clock; }
  FakeFolders* fake_folders() { return fakes_.folders; }
  RecordingFiles* recording_files() { return fakes_.files; }
  FakeNetwork* fake_network() { return fakes_.network; }
  CountedThreads* counted_threads() { return fakes_.threads; }
  RecordingShell* recording_shell() { return fakes_.shell; }
  RecordingProcess* recording_process() { return fakes_.process; }
  FakePackageInstaller* fake_package_installer() { return fakes_.package_installer; }
  FakeHttp* fake_http() { return fakes_.http; }
  FakeCredentialStore* fake_credentials() { return fakes_.credentials; }
  FakeToasts* fake_toasts() { return fakes_.toasts; }
  FakeClipboard* fake_clipboard() { return fakes_.clipboard; }

  // --- What happened ---------------------------------------------------------------------------------
  // Every window, webview, engine and component operation, in order.
  std::vector<std::string> operations() { return recording_.operations(); }
  // The operations whose text begins with the prefix.
  std::vector<std::string> operations_starting(std::string_view prefix) {
    return recording_.operations_starting(prefix);
  }
  void record(std::string operation) { recording_.record(std::move(operation)); }
  ChangeSignal& signal() { return signal_; }
  bool wait_until(const std::function<bool()>& predicate) { return signal_.wait_until(predicate); }
  bool loop_running() { return loop_.running(); }
  bool loop_ended() { return loop_.ended(); }
  // The webviews that exist, in creation order.
  std::vector<std::string> webview_labels() { return views_.webview_labels(); }
  using WebviewState = headless::WebviewState;
  std::optional<WebviewState> webview_state(std::string_view label);
  using WindowState = headless::WindowState;
  std::optional<WindowState> window_state(std::string_view label);
  using TrayState = headless::TrayState;
  TrayState tray_state() { return tray_.state(); }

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
  // A navigation about to start; true when it went ahead. A main-frame one that goes ahead also brings
  // its document (the address hook hears of it).
  bool navigate_page(std::string_view webview_label, std::string url, bool main_frame = true);
  std::shared_ptr<HeadlessNewWindowRequest> request_new_window(std::string_view webview_label,
                                                               std::string uri);
  // The page's process ended; a main-frame load failed.
  void end_page(std::string_view webview_label, PageEnd end);
  void fail_load(std::string_view webview_label, LoadFailure failure);
  // A download event; for a started one, whether it may go ahead.
  bool download(std::string_view webview_label, DownloadEvent event);
  // A click on a button of the window's toolkit strip ("minimize", "maximize", "close"); false when the
  // window shows none.
  bool press_plain_control(std::string_view window_label, std::string_view button);
  // Files dropped onto the webview by another program, let go at the point (x, y) of the view.
  void drop_files(std::string_view webview_label, std::vector<std::filesystem::path> paths, double x = 0,
                  double y = 0);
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
  bool autostart_enabled() { return autostart_.enabled(); }
  void set_autostart_enabled(bool enabled) { autostart_.set_enabled(enabled); }
  // A second start of the program (only once a single-instance guard was built): its hand-over message
  // is written and read as the guard does it.
  void start_second_instance(std::vector<std::string> args, std::string cwd);
  // A hand-over message as received (any bytes; a tag other than the hand-over tag is ignored).
  void hand_over_message(std::string message, uint32_t tag = kHandoverTag);
  // SIGTERM or SIGINT reaching the process while the loop runs.
  void send_quit_signal(QuitSignal signal);

 protected:
  void run_event_loop(std::function<void()> on_ready) override { loop_.run(on_ready); }
  bool post_to_loop(std::function<void()> task) override { return loop_.post(std::move(task)); }
  void quit_loop() override { loop_.quit(); }
  Result<std::shared_ptr<Window>> do_create_window(const WindowSpec& spec) override;

 private:
  // What the windows and webviews tell the host (UI thread).
  Result<std::shared_ptr<Webview>> add_webview(const std::string& window_label, WebviewSpec spec) override;
  void window_destroyed(const std::string& label) override;
  void webview_closed(const std::string& label) override;

  HeadlessOptions options_;
  ChangeSignal signal_;  // before everything that signals it
  HeadlessServices services_;
  FakeServices fakes_;
  EventLoop loop_;
  Recording recording_;
  Views views_;
  HeadlessTray tray_;
  AutostartEntry autostart_;
  std::mutex second_instance_mutex_;
  SecondInstanceCallback second_instance_;  // set by the single-instance guard's start
};

}  // namespace kelvo::platform::headless
