// gtk/host.cpp: the GLib main loop with its queue of posted closures, the registries of windows and
// webviews, the engine contexts with the local-page scheme, the services and the components.
#include "platform/gtk/host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>

#include "platform/gtk/autostart.h"
#include "platform/gtk/clipboard.h"
#include "platform/gtk/credentials.h"
#include "platform/gtk/desktop_services.h"
#include "platform/gtk/http.h"
#include "platform/gtk/icons.h"
#include "platform/gtk/package_installer.h"
#include "platform/gtk/tray.h"
#include "platform/gtk/webview.h"
#include "platform/gtk/window.h"
#include "platform/posix/cookie_db.h"
#include "platform/posix/gpu.h"
#include "platform/posix/single_instance.h"
#include "platform/posix/system.h"
#include "platform/window_state.h"

namespace kelvo::platform::gtk {

namespace {

// A component this host has nothing to do for: it builds and ends without effect.
class InertComponent final : public Component {
 public:
  explicit InertComponent(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  Status initialize(Host&) override { return Status::success(); }

 private:
  std::string name_;
};

// Whether the view asking for a local page shows (or is loading) one itself: the bar, or a tab the
// program sent to its offline page. A web page's image, frame or link to a local page is refused by the
// engine before it asks; a view showing a web page is answered nothing all the same.
bool asked_by_local_page(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* shown = view ? webkit_web_view_get_uri(view) : nullptr;
  return shown && is_local_address(shown);
}

// Answers one request of the local-page scheme from the program's local files.
void serve_local_page(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* host = static_cast<GtkHost*>(user_data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kLocalScheme) + "://" + kLocalHost;
  LocalResponse answer;
  bool ours =
      uri.rfind(prefix, 0) == 0 &&
      (uri.size() == prefix.size() || std::string_view("/?#").find(uri[prefix.size()]) != std::string::npos);
  if (!ours) {
    answer = {404, "text/plain; charset=utf-8", "not found", std::nullopt};
  } else if (!asked_by_local_page(request)) {
    answer = {403, "text/plain; charset=utf-8", "forbidden", std::nullopt};
  } else if (!host->local_files()) {
    answer = {500, "text/plain; charset=utf-8", "no local files", std::nullopt};
  } else {
    std::string path = uri.substr(prefix.size());
    if (path.empty() || path[0] != '/') path.insert(0, "/");
    answer = host->local_files()(path);
  }
  g_autoptr(GBytes) bytes = g_bytes_new(answer.body.data(), answer.body.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        soup_status_get_phrase(static_cast<guint>(answer.status)));
  if (!answer.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  g_autoptr(SoupMessageHeaders) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (answer.content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy->c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, g_steal_pointer(&headers));  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer user_data) {
  auto* host = static_cast<GtkHost*>(user_data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* label =
      view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), "kelvo-label")) : nullptr;
  std::shared_ptr<GtkHostWebview> webview = label ? host->find_webview(label) : nullptr;
  if (webview) webview->on_download_started(download);
}

}  // namespace

Status init_toolkit(int* argc, char*** argv, std::string_view display_name, std::string_view program_name) {
  if (!display_name.empty()) g_set_application_name(std::string(display_name).c_str());
  // The first part of a window's class is the program's name as the toolkit starts; the second is set
  // by the toolkit as it starts (the name with a capital), so it is given once the toolkit has started.
  if (!program_name.empty()) g_set_prgname(std::string(program_name).c_str());
  if (gtk_init_check(argc, argv)) {
    if (!program_name.empty()) gdk_set_program_class(std::string(program_name).c_str());
    return Status::success();
  }
  return Status::failure(
      display_failure_text(g_getenv("GDK_BACKEND"), g_getenv("WAYLAND_DISPLAY"), g_getenv("DISPLAY")));
}

std::string display_failure_text(const char* backend, const char* wayland_display, const char* display) {
  auto named = [](const char* variable, const char* value) {
    return "(" + std::string(variable) +
           (value && *value ? std::string("=") + value : std::string(" not set")) + ")";
  };
  std::vector<std::string> tried;
  auto add = [&tried](std::string what) {
    if (std::find(tried.begin(), tried.end(), what) == tried.end()) tried.push_back(std::move(what));
  };
  std::string_view list = backend && *backend ? backend : "*";
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t comma = std::min(list.find(',', start), list.size());
    std::string_view name = list.substr(start, comma - start);
    if (name == "wayland" || name == "*") add("Wayland " + named("WAYLAND_DISPLAY", wayland_display));
    if (name == "x11" || name == "*") add("X11 " + named("DISPLAY", display));
    if (name != "wayland" && name != "x11" && name != "*" && !name.empty()) add(std::string(name));
    start = comma + 1;
  }
  std::string text = "cannot open display: ";
  for (std::size_t i = 0; i < tried.size(); ++i) text += (i ? ", " : "") + tried[i];
  return text;
}

GtkHost::GtkHost(EnvLookup env, ToolkitStart toolkit)
    : env_(env),
      toolkit_(std::move(toolkit)),
      has_gpu_(posix::has_render_node()),
      clock_(std::make_unique<posix::SystemClock>()),
      folders_(std::make_unique<posix::SystemFolders>(env)),
      files_(std::make_unique<posix::SystemFiles>()),
      network_(std::make_unique<posix::SystemNetwork>()),
      threads_(std::make_unique<posix::SystemThreads>()),
      shell_(make_desktop_shell()),
      process_(std::make_unique<posix::SystemProcess>()),
      package_installer_(make_package_installer()),
      http_(std::make_unique<SoupHttp>()),
      credentials_(std::make_unique<SecretServiceStore>()),
      toasts_(make_desktop_toasts()),
      clipboard_(make_desktop_clipboard()),
      tray_(std::make_unique<GtkTray>(*this)) {}

Status GtkHost::open_window_system() {
  return init_toolkit(toolkit_.argc, toolkit_.argv, toolkit_.display_name, toolkit_.program_name);
}

GtkHost::~GtkHost() {
  tray_.reset();  // before the bus and the toolkit objects it uses
}

// --- Components ------------------------------------------------------------------------------------

std::unique_ptr<Component> GtkHost::make_single_instance_guard(std::string_view identifier,
                                                               SecondInstanceCallback on_second_instance) {
  posix::SingleInstanceSettings settings;
  settings.identifier = std::string(identifier);
  settings.env = env_;
  settings.args = posix::process_arguments();
  settings.cwd = posix::current_folder();
  settings.end_process = [] {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
  };
  return posix::make_single_instance_component(std::move(settings), std::move(on_second_instance));
}

std::unique_ptr<Component> GtkHost::make_updater() {
  return std::make_unique<InertComponent>("updater");
}

std::unique_ptr<Component> GtkHost::make_window_state(std::string_view identifier,
                                                      WindowStateSettings settings) {
  return make_window_state_component(std::string(identifier), std::move(settings));
}

std::unique_ptr<AutostartSwitch> GtkHost::make_autostart(AutostartSettings settings) {
  // The autostart folder sits in the per-user config folder, beside the settings folders.
  std::filesystem::path dir = folders_->roaming_data_dir("autostart").value_or(std::filesystem::path());
  return make_xdg_autostart(*files_, std::move(dir), running_executable().value_or(""), std::move(settings));
}

Status GtkHost::set_app_id(std::string_view identifier) {
  // The desktop attributes windows (and later notifications) to the program by this name.
  g_set_prgname(std::string(identifier).c_str());
  app_id_ = identifier;
  return Status::success();
}

GdkPixbuf* GtkHost::program_icon() {
  if (program_icon_tried_) return program_icon_.get();
  program_icon_tried_ = true;
  std::span<const uint8_t> png = builtin_icon("icon-128");
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
      program_icon_.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
  } else {
    (void)gdk_pixbuf_loader_close(loader, nullptr);
  }
  return program_icon_.get();
}

Status GtkHost::send_launcher_count(uint32_t count) {
  if (!launcher_bus_tried_) {
    launcher_bus_tried_ = true;
    launcher_bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  }
  if (!launcher_bus_ || app_id_.empty()) return Status::success();
  // The sender's object path names the program; docks match the entry by its desktop file.
  std::string path = "/";
  for (char c : app_id_) path += std::isalnum(static_cast<unsigned char>(c)) ? c : (c == '.' ? '/' : '_');
  const std::string uri = "application://" + app_id_ + ".desktop";
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  g_autoptr(GError) error = nullptr;
  if (!g_dbus_connection_emit_signal(launcher_bus_.get(), nullptr, path.c_str(),
                                     "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", uri.c_str(), &properties), &error))
    return Status::failure(error ? error->message : "the launcher entry could not be sent");
  return Status::success();
}

// --- The event loop ------------------------------------------------------------------------------------

void GtkHost::run_event_loop(std::function<void()> on_ready) {
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    ended_ = false;
  }
  // The ready step runs first, before anything posted earlier.
  auto* ready = new std::function<void()>(std::move(on_ready));
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      ready, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // SIGTERM (the session ending) and SIGINT (Ctrl+C) become the program's quit, so its exit hooks run.
  struct SignalWatch {
    GtkHost* host;
    QuitSignal signal;
  };
  SignalWatch terminate{this, QuitSignal::Terminate}, interrupt{this, QuitSignal::Interrupt};
  auto on_signal = [](gpointer data) -> gboolean {
    auto* watch = static_cast<SignalWatch*>(data);
    watch->host->quit_signal(watch->signal);
    return G_SOURCE_CONTINUE;
  };
  guint terminate_source = g_unix_signal_add(SIGTERM, on_signal, &terminate);
  guint interrupt_source = g_unix_signal_add(SIGINT, on_signal, &interrupt);
  gtk_main();
  // With the watches gone the signals have their default effect again (the exit hooks are running).
  g_source_remove(terminate_source);
  g_source_remove(interrupt_source);
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    ended_ = true;
    dropped.swap(queue_);
  }
  // Waiting callers see their closure dropped (a broken promise) rather than waiting for ever.
  dropped.clear();
}

bool GtkHost::post_to_loop(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(loop_mutex_);
  if (ended_) return false;
  queue_.push_back(std::move(task));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkHost::drain_queue, this, nullptr);
  }
  return true;
}

int GtkHost::drain_queue(void* self) {
  static_cast<GtkHost*>(self)->run_queued();
  return G_SOURCE_REMOVE;
}

void GtkHost::run_queued() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    batch.swap(queue_);
    drain_scheduled_ = false;
  }
  for (auto& task : batch) {
    {
      std::lock_guard<std::mutex> lock(loop_mutex_);
      if (ended_) return;
    }
    task();
  }
}

void GtkHost::quit_loop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

// --- Windows and webviews ------------------------------------------------------------------------------

namespace {

// What the host's windows, and the webviews in them, are made with.
WindowSite window_site(GtkHost& host) {
  WindowSite site;
  WebviewSite& views = site.webviews;
  views.host = &host;
  views.has_gpu = host.has_gpu();
  views.console_to_stdout = host.env()("KELVO_GTK_CONSOLE").has_value();
  views.web_context = [&host](const std::optional<std::filesystem::path>& data_dir, bool lean) {
    return host.web_context(data_dir, lean);
  };
  views.hold_until_first_page = [&host](std::weak_ptr<GtkHostWebview> webview) {
    host.hold_until_first_page(std::move(webview));
  };
  views.page_started = [&host] { host.page_started(); };
  views.webview_gone = [&host](const std::string& label) { host.webview_destroyed(label); };
  site.program_icon = [&host] { return host.program_icon(); };
  site.send_launcher_count = [&host](uint32_t count) { return host.send_launcher_count(count); };
  site.has_webview = [&host](std::string_view label) { return host.find_webview(label) != nullptr; };
  site.add_webview = [&host](std::shared_ptr<GtkHostWebview> webview) {
    host.add_webview_record(std::move(webview));
  };
  site.window_gone = [&host](const std::string& label) { host.window_destroyed(label); };
  return site;
}

}  // namespace

Result<std::shared_ptr<Window>> GtkHost::do_create_window(const WindowSpec& spec) {
  using R = Result<std::shared_ptr<Window>>;
  if (find_window(spec.label))
    return R::failure("a window with the label `" + spec.label + "` already exists");
  auto window = std::make_shared<GtkHostWindow>(window_site(*this), spec);
  window->create();
  {
    std::lock_guard<std::mutex> lock(views_mutex_);
    windows_.push_back(window);
  }
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> GtkHost::window(std::string_view label) {
  return find_window(label);
}

std::shared_ptr<Webview> GtkHost::webview(std::string_view label) {
  return find_webview(label);
}

std::vector<PhysicalRect> GtkHost::monitors() {
  std::vector<PhysicalRect> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    areas.push_back({area.x * scale, area.y * scale, static_cast<uint32_t>(std::max(0, area.width) * scale),
                     static_cast<uint32_t>(std::max(0, area.height) * scale)});
  }
  return areas;
}

LocalPageOrigin GtkHost::local_page_origin() const {
  // The local pages are served under the scheme only; no http host name stands for them.
  return {kLocalScheme, ""};
}

std::shared_ptr<GtkHostWindow> GtkHost::find_window(std::string_view label) {
  std::lock_guard<std::mutex> lock(views_mutex_);
  for (auto& window : windows_)
    if (window->label() == label) return window;
  return nullptr;
}

std::shared_ptr<GtkHostWebview> GtkHost::find_webview(std::string_view label) {
  std::lock_guard<std::mutex> lock(views_mutex_);
  for (auto& webview : webviews_)
    if (webview->label() == label) return webview;
  return nullptr;
}

void GtkHost::add_webview_record(std::shared_ptr<GtkHostWebview> webview) {
  std::lock_guard<std::mutex> lock(views_mutex_);
  webviews_.push_back(std::move(webview));
}

void GtkHost::webview_destroyed(const std::string& label) {
  std::shared_ptr<GtkHostWebview> gone;  // released outside the lock
  std::lock_guard<std::mutex> lock(views_mutex_);
  auto found = std::find_if(webviews_.begin(), webviews_.end(), [&](auto& w) { return w->label() == label; });
  if (found != webviews_.end()) {
    gone = *found;
    webviews_.erase(found);
  }
}

void GtkHost::window_destroyed(const std::string& label) {
  bool last = false;
  {
    std::shared_ptr<GtkHostWindow> gone;
    std::lock_guard<std::mutex> lock(views_mutex_);
    auto found = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w->label() == label; });
    if (found == windows_.end()) return;
    gone = *found;
    windows_.erase(found);
    last = windows_.empty();
  }
  if (last) last_window_closed();
}

void GtkHost::hold_until_first_page(std::weak_ptr<GtkHostWebview> webview) {
  held_views_.push_back(std::move(webview));
  if (page_started_) {
    page_started();
    return;
  }
  if (held_timer_ == 0) held_timer_ = g_timeout_add(10000, &GtkHost::on_held_views_due, this);
}

void GtkHost::page_started() {
  page_started_ = true;
  if (held_timer_ != 0) {
    g_source_remove(held_timer_);
    held_timer_ = 0;
  }
  std::vector<std::weak_ptr<GtkHostWebview>> due;
  due.swap(held_views_);
  for (const std::weak_ptr<GtkHostWebview>& held : due)
    if (std::shared_ptr<GtkHostWebview> webview = held.lock()) webview->make_held_view();
}

int GtkHost::on_held_views_due(void* self) {
  auto* host = static_cast<GtkHost*>(self);
  host->held_timer_ = 0;
  host->page_started();
  return G_SOURCE_REMOVE;
}

namespace {

// Not a folder name: the key of the lean context.
constexpr const char* kLeanContextKey = "\n lean";
// How often the lean context's web process measures its own memory. Each measure reads the process's
// whole memory map (tens of ms on a busy machine) and wakes a process that otherwise sleeps; the bar's
// page does not grow by itself, so once every ten minutes is plenty.
constexpr double kLeanMemoryPollSeconds = 600;

// Memory the lean context's web process holds only while nothing asks for it: no page or resource cache,
// website data in memory only (the bar stores nothing), and a rare look at its memory.
ObjectRef<WebKitWebContext> make_lean_context() {
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new_ephemeral();
  g_autoptr(WebKitMemoryPressureSettings) memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kLeanMemoryPollSeconds);
  ObjectRef<WebKitWebContext> context(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", memory, nullptr)));
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

}  // namespace

WebKitWebContext* GtkHost::web_context(const std::optional<std::filesystem::path>& data_dir, bool lean) {
  std::string key = lean ? std::string(kLeanContextKey) : data_dir ? data_dir->string() : std::string();
  auto found = contexts_.find(key);
  if (found != contexts_.end()) return found->second.get();
  ObjectRef<WebKitWebContext> made;
  std::string cookies;  // the folder of the cookie store; none for the lean context, which keeps nothing
  if (lean) {
    made = make_lean_context();
  } else if (key.empty()) {
    // The engine's own context, held here as the others are.
    made.reset(WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default())));
    // The engine's own folder for the program's name, where it keeps the pages' local storage.
    g_autofree gchar* folder = g_build_filename(g_get_user_data_dir(), g_get_prgname(), nullptr);
    cookies = folder;
  } else {
    cookies = key;
    std::string cache = (*data_dir / "cache").string();
    g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
        "base-data-directory", key.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    made.reset(webkit_web_context_new_with_website_data_manager(manager));
  }
  WebKitWebContext* context = made.get();
  // Without a store of their own the engine keeps cookies in memory only: a login would end with every
  // run. Cookies with an expiry outlast the program here; session cookies end with it.
  if (!cookies.empty()) {
    (void)g_mkdir_with_parents(cookies.c_str(), 0700);
    g_autofree gchar* cookie_file = g_build_filename(cookies.c_str(), "cookies.sqlite", nullptr);
    // The engine keeps a damaged database as it is and never writes to it again: checked before it opens it.
    posix::prepare_cookie_database(cookie_file);
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookie_file,
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  webkit_web_context_register_uri_scheme(context, kLocalScheme, serve_local_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
  // Only the local pages themselves may load, frame or link a local page: a web page's image or frame of
  // one would tell any site that the program runs here, and put the window's own buttons in its page.
  // The program's views load them themselves.
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, kLocalScheme);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_notification_permissions),
                   this);
  contexts_.emplace(key, std::move(made));
  return context;
}

void GtkHost::allow_notifications_from(const std::string& origin) {
  if (std::find(notification_origins_.begin(), notification_origins_.end(), origin) !=
      notification_origins_.end())
    return;
  notification_origins_.push_back(origin);
  for (const auto& [key, context] : contexts_) on_notification_permissions(context.get(), this);
}

// The engine asks for the permissions it starts a web process with (a process it started earlier keeps
// what it had): a page of a granted origin may notify without having asked.
void GtkHost::on_notification_permissions(WebKitWebContext* context, void* self) {
  auto* host = static_cast<GtkHost*>(self);
  if (host->notification_origins_.empty()) return;
  g_autolist(WebKitSecurityOrigin) allowed = nullptr;
  for (const std::string& origin : host->notification_origins_)
    if (WebKitSecurityOrigin* made = webkit_security_origin_new_for_uri(origin.c_str()))
      allowed = g_list_prepend(allowed, made);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
}

}  // namespace kelvo::platform::gtk
