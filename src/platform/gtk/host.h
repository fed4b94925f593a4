// gtk/host.h: the desktop host on Linux: GTK 3 windows holding WebKitGTK webviews, the GLib main loop as
// the event loop, the program's local pages under its own URI scheme and the command bridge.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/env.h"
#include "platform/gtk/local_page.h"
#include "platform/gtk/owned.h"
#include "platform/host.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GDBusConnection GDBusConnection;

namespace kelvo::platform::gtk {

class GtkHostWindow;
class GtkHostWebview;

// The answer of an operation this host does not carry out.
inline constexpr const char* kNotSupportedText = "not supported by this host";

// Opens GTK on the display; the error names the display when there is none. Call on the thread that will
// run the event loop (a host built with ToolkitStart does so itself when the application is built). A
// display name, when given, is the name the desktop shows for the program (as the sender of its
// notifications, for one). A program name, when given, names its windows to the window system: both
// parts of their class (WM_CLASS), which docks match against the launcher's StartupWMClass.
Status init_toolkit(int* argc, char*** argv, std::string_view display_name = {},
                    std::string_view program_name = {});
// The error when no display opened, naming each window system the toolkit tried (GDK_BACKEND, a
// comma-separated list; unset or "*": Wayland, then X11) and the display it looked for there.
std::string display_failure_text(const char* backend, const char* wayland_display, const char* display);

// The command line GTK reads its own options from, and the program's names towards the desktop.
struct ToolkitStart {
  int* argc = nullptr;
  char*** argv = nullptr;
  std::string display_name;
  std::string program_name;  // the desktop file's identifier
};

class GtkHost final : public Host {
 public:
  // The toolkit is opened when the application is built (once the log is open), unless it already is.
  explicit GtkHost(EnvLookup env, ToolkitStart toolkit = {});
  ~GtkHost() override;

  std::unique_ptr<Component> make_single_instance_guard(std::string_view identifier,
                                                        SecondInstanceCallback on_second_instance) override;
  std::unique_ptr<Component> make_updater() override;
  std::unique_ptr<Component> make_window_state(std::string_view identifier,
                                               WindowStateSettings settings) override;
  std::unique_ptr<AutostartSwitch> make_autostart(AutostartSettings settings) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::shared_ptr<Webview> webview(std::string_view label) override;
  LocalPageOrigin local_page_origin() const override;
  std::vector<PhysicalRect> monitors() override;
  Status set_app_id(std::string_view identifier) override;
  void allow_notifications_from(const std::string& origin) override;
  Tray& tray() override { return *tray_; }
  Clock& clock() override { return *clock_; }
  Folders& folders() override { return *folders_; }
  Files& files() override { return *files_; }
  Network& network() override { return *network_; }
  Threads& threads() override { return *threads_; }
  Shell& shell() override { return *shell_; }
  Process& process() override { return *process_; }
  PackageInstaller& package_installer() override { return *package_installer_; }
  Http& http() override { return *http_; }
  CredentialStore& credentials() override { return *credentials_; }
  Toasts& toasts() override { return *toasts_; }
  Clipboard& clipboard() override { return *clipboard_; }

  // --- Given to the host's windows and webviews when they are made (UI thread) ------------------------
  // The engine context for a web-data folder (none: the shared default), with the local scheme on it.
  // `lean`: the context of the views that show one local page (the bar): a web process of their own
  // that keeps nothing on disk, no cache of pages or resources, and looks at its memory rarely.
  WebKitWebContext* web_context(const std::optional<std::filesystem::path>& data_dir, bool lean = false);
  void add_webview_record(std::shared_ptr<GtkHostWebview> webview);
  void webview_destroyed(const std::string& label);
  void window_destroyed(const std::string& label);
  std::shared_ptr<GtkHostWebview> find_webview(std::string_view label);
  std::shared_ptr<GtkHostWindow> find_window(std::string_view label);
  // Views made with `after_first_page` wait here until a view starts loading a page or its process
  // ends (page_started), or for ten seconds at most; either makes every waiting one.
  void hold_until_first_page(std::weak_ptr<GtkHostWebview> webview);
  void page_started();
  const EnvLookup& env() const { return env_; }
  // Whether the machine has a GPU; without one the engine's GPU compositing runs on a software
  // rasterizer, which costs a view far more memory and time than drawing without it.
  bool has_gpu() const { return has_gpu_; }
  // The program's icon for its windows (owned by the host; nullptr when it does not decode).
  GdkPixbuf* program_icon();
  // Sends the unread count to docks and task managers as the launcher entry of the program's desktop file
  // (0 hides it). Without a session bus there is nobody to tell, which is not an error.
  Status send_launcher_count(uint32_t count);

 protected:
  Status open_window_system() override;
  void run_event_loop(std::function<void()> on_ready) override;
  bool post_to_loop(std::function<void()> task) override;
  void quit_loop() override;
  Result<std::shared_ptr<Window>> do_create_window(const WindowSpec& spec) override;

 private:
  static int drain_queue(void* self);
  void run_queued();

  static int on_held_views_due(void* self);

  EnvLookup env_;
  ToolkitStart toolkit_;
  const bool has_gpu_;
  std::vector<std::weak_ptr<GtkHostWebview>> held_views_;  // UI thread
  bool page_started_ = false;
  unsigned held_timer_ = 0;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Folders> folders_;
  std::unique_ptr<Files> files_;
  std::unique_ptr<Network> network_;
  std::unique_ptr<Threads> threads_;
  std::unique_ptr<Shell> shell_;
  std::unique_ptr<Process> process_;
  std::unique_ptr<PackageInstaller> package_installer_;
  std::unique_ptr<Http> http_;
  std::unique_ptr<CredentialStore> credentials_;
  std::unique_ptr<Toasts> toasts_;
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<Tray> tray_;
  std::string app_id_;
  ObjectRef<GdkPixbuf> program_icon_;
  bool program_icon_tried_ = false;
  ObjectRef<GDBusConnection> launcher_bus_;
  bool launcher_bus_tried_ = false;

  std::mutex loop_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  bool ended_ = false;

  std::mutex views_mutex_;
  std::vector<std::shared_ptr<GtkHostWindow>> windows_;
  std::vector<std::shared_ptr<GtkHostWebview>> webviews_;
  // By web-data folder ("" for the default), and the lean one under kLeanContextKey.
  std::map<std::string, ObjectRef<WebKitWebContext>> contexts_;
  std::vector<std::string> notification_origins_;  // granted up front in every web process
  static void on_notification_permissions(WebKitWebContext* context, void* self);
};

}  // namespace kelvo::platform::gtk
