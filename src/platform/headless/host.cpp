// headless/host.cpp: the in-process host's loop, windows, webviews, engine hooks and components.
#include "platform/headless/host.h"

#include <iomanip>
#include <sstream>

#include "platform/window_state.h"

namespace kelvo::platform::headless {

namespace {

std::string number(double value) {
  std::ostringstream out;
  out << std::setprecision(12) << value;
  return out.str();
}

std::string rect_text(const LogicalRect& r) {
  return number(r.x) + "," + number(r.y) + " " + number(r.width) + "x" + number(r.height);
}

std::string url_text(const WebviewUrl& url) {
  return (url.kind == WebviewUrl::Kind::Local ? "local:" : "") + url.value;
}

// "32x32" for an icon, "none" without one.
std::string icon_text(const std::optional<Icon>& icon) {
  if (!icon) return "none";
  return std::to_string(icon->width) + "x" + std::to_string(icon->height);
}

const char* yes_no(bool value) {
  return value ? "true" : "false";
}

const char* permission_name(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Notifications:
      return "notifications";
    case PermissionKind::ClipboardRead:
      return "clipboard-read";
    case PermissionKind::Media:
      return "media";
    case PermissionKind::Geolocation:
      return "geolocation";
    case PermissionKind::Other:
      return "other";
  }
  return "other";
}

const char* decision_name(PermissionDecision decision) {
  switch (decision) {
    case PermissionDecision::Default:
      return "default";
    case PermissionDecision::Grant:
      return "grant";
    case PermissionDecision::Deny:
      return "deny";
  }
  return "default";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Webview

class HeadlessWebview final : public Webview, public WebviewEngine {
 public:
  HeadlessWebview(HeadlessHost* host, std::string window_label, WebviewSpec spec)
      : host_(host), label_(spec.label), window_label_(std::move(window_label)), spec_(std::move(spec)) {
    state_.url = url_text(spec_.url);
    state_.bounds = spec_.bounds;
    state_.focused = spec_.focus;
    state_.init_scripts = spec_.init_scripts;
    state_.page_scripts = spec_.page_scripts;
    state_.shell_world = spec_.shell_world;
    state_.data_dir = spec_.data_dir;
    state_.host_drop_handling = spec_.host_drop_handling;
    state_.clipboard_access = spec_.clipboard_access;
    state_.has_navigation_guard = static_cast<bool>(spec_.on_navigation);
    state_.notification_requests_answered = !spec_.notification_answer_origin.empty();
  }

  const std::string& label() const override { return label_; }
  std::string window_label() const override { return window_label_; }
  std::string current_url() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.url;
  }

  Status set_bounds(const LogicalRect& bounds) override {
    return op("webview.bounds " + label_ + " " + rect_text(bounds), [&] { state_.bounds = bounds; });
  }
  Status show() override {
    return op("webview.show " + label_, [&] { state_.visible = true; });
  }
  Status hide() override {
    return op("webview.hide " + label_, [&] { state_.visible = false; });
  }
  Status focus() override {
    return op("webview.focus " + label_, [&] { state_.focused = true; });
  }
  Status navigate(const WebviewUrl& url) override {
    if (host_->fails("webview.navigate " + label_)) return Status::failure("navigation failed");
    return op("webview.navigate " + label_ + " " + url_text(url), [&] { state_.url = url_text(url); });
  }
  Status eval(const std::string& script) override {
    if (host_->fails("webview.eval " + label_)) return Status::failure("eval failed");
    return op("webview.eval " + label_ + " " + script, [] {});
  }
  Status close() override {
    return host_->run_on_ui([this]() -> Status {
      if (closed()) return Status::failure("webview not found");
      host_->record("webview.close " + label_);
      mark_closed();
      host_->webview_closed(label_);
      return Status::success();
    });
  }
  Status with_engine(std::function<void(WebviewEngine&)> closure) override {
    if (closed()) return Status::failure("webview not found");
    if (host_->on_ui_thread()) {
      closure(*this);
      return Status::success();
    }
    auto self = shared_from_this_webview();
    bool posted = host_->post([self, closure = std::move(closure)] {
      if (!self->closed()) closure(*self);
    });
    if (!posted) return Status::failure("event loop has ended");
    return Status::success();
  }

  // Engine hooks.
  Status set_new_window_handler(NewWindowHandler handler) override {
    host_->record("engine.new_window_handler " + label_);
    std::lock_guard<std::mutex> lock(mutex_);
    new_window_ = std::move(handler);
    return Status::success();
  }
  Status set_notification_handler(NotificationHandler handler) override {
    host_->record("engine.notification_handler " + label_);
    std::lock_guard<std::mutex> lock(mutex_);
    notification_ = std::move(handler);
    return Status::success();
  }
  Status add_permission_handler(PermissionHandler handler) override {
    host_->record("engine.permission_handler " + label_);
    std::lock_guard<std::mutex> lock(mutex_);
    permissions_.push_back(std::move(handler));
    return Status::success();
  }
  Status set_muted(bool muted) override {
    host_->record(std::string("engine.muted ") + label_ + " " + yes_no(muted));
    std::lock_guard<std::mutex> lock(mutex_);
    state_.muted = muted;
    return Status::success();
  }

  // For the host.
  bool closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  void mark_closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  HeadlessHost::WebviewState state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  void set_url(std::string url) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.url = std::move(url);
  }
  const WebviewSpec& spec() const { return spec_; }
  NewWindowHandler new_window_handler() {
    std::lock_guard<std::mutex> lock(mutex_);
    return new_window_;
  }
  NotificationHandler notification_handler() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notification_;
  }
  std::vector<PermissionHandler> permission_handlers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return permissions_;
  }
  void set_self(const std::shared_ptr<HeadlessWebview>& self) { self_ = self; }
  std::shared_ptr<HeadlessWebview> shared_from_this_webview() { return self_.lock(); }
  // Drops the handlers (the webview is gone with its window or the host).
  void release_handlers() {
    std::lock_guard<std::mutex> lock(mutex_);
    new_window_ = nullptr;
    notification_ = nullptr;
    permissions_.clear();
    spec_.on_title = nullptr;
    spec_.on_download = nullptr;
    spec_.on_navigation = nullptr;
    spec_.on_permission = nullptr;
    spec_.opener.reset();
  }

 private:
  template <class Change>
  Status op(std::string text, Change change) {
    return host_->run_on_ui([&]() -> Status {
      if (closed()) return Status::failure("webview not found");
      {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
      }
      host_->record(std::move(text));
      return Status::success();
    });
  }

  HeadlessHost* host_;
  std::string label_;
  std::string window_label_;
  WebviewSpec spec_;
  mutable std::mutex mutex_;
  HeadlessHost::WebviewState state_;
  bool closed_ = false;
  NewWindowHandler new_window_;
  NotificationHandler notification_;
  std::vector<PermissionHandler> permissions_;
  std::weak_ptr<HeadlessWebview> self_;
};

// ---------------------------------------------------------------------------------------------------
// Window

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessHost* host, const WindowSpec& spec) : host_(host), label_(spec.label) {
    state_.visible = spec.visible;
    state_.decorated = spec.decorations;
    state_.scale_factor = host->options().scale_factor;
    state_.inner = {static_cast<uint32_t>(spec.inner_size.width * state_.scale_factor + 0.5),
                    static_cast<uint32_t>(spec.inner_size.height * state_.scale_factor + 0.5)};
  }

  const std::string& label() const override { return label_; }
  Status show() override {
    return op("show", [&] {
      state_.visible = true;
      state_.minimized = false;
    });
  }
  Status hide() override {
    return op("hide", [&] { state_.visible = false; });
  }
  Status focus() override {
    return op("focus", [&] { state_.focused = true; });
  }
  Status minimize() override {
    return op("minimize", [&] { state_.minimized = true; });
  }
  Status unminimize() override {
    return op("unminimize", [&] { state_.minimized = false; });
  }
  Status maximize() override {
    return op("maximize", [&] { state_.maximized = true; });
  }
  Status unmaximize() override {
    return op("unmaximize", [&] { state_.maximized = false; });
  }
  Status start_dragging() override {
    return op("start_dragging", [] {});
  }
  Status set_overlay_icon(const std::optional<Icon>& overlay, uint32_t count) override {
    return op("overlay", icon_text(overlay) + " count=" + std::to_string(count), [&] {
      state_.overlay = overlay;
      state_.overlay_count = count;
    });
  }
  Status close() override {
    return host_->run_on_ui([this]() -> Status {
      if (closed_) return Status::failure("window not found");
      host_->record("window.close " + label_);
      WindowEvent closing;
      closing.kind = WindowEvent::Kind::Closing;
      deliver(closing);
      destroy();
      return Status::success();
    });
  }
  Result<bool> is_maximized() override {
    return query<bool>("is_maximized", [&] { return state_.maximized; });
  }
  Result<bool> is_visible() override {
    return query<bool>("is_visible", [&] { return state_.visible; });
  }
  Result<double> scale_factor() override {
    return query<double>("scale_factor", [&] { return state_.scale_factor; });
  }
  Result<PhysicalSize> inner_size() override {
    return query<PhysicalSize>("inner_size", [&] { return state_.inner; });
  }
  Result<PhysicalSize> outer_size() override {
    return query<PhysicalSize>("outer_size", [&] { return state_.inner; });
  }
  Result<PhysicalPosition> outer_position() override {
    return query<PhysicalPosition>("outer_position", [&] { return state_.position; });
  }
  // The window system reports the move and the new size as events, as a real one does.
  Status set_outer_position(PhysicalPosition position) override {
    Status done = op("move", std::to_string(position.x) + "," + std::to_string(position.y),
                     [&] { state_.position = position; });
    if (done) raise_on_ui(WindowEvent::Kind::Moved, {}, position);
    return done;
  }
  Status set_inner_size(PhysicalSize size) override {
    if (size.width == 0 || size.height == 0) return Status::failure("invalid window size");
    Status done = op("inner_size", std::to_string(size.width) + "x" + std::to_string(size.height),
                     [&] { state_.inner = size; });
    if (done) raise_on_ui(WindowEvent::Kind::Resized, size, {});
    return done;
  }
  Result<bool> is_minimized() override {
    return query<bool>("is_minimized", [&] { return state_.minimized; });
  }
  Result<bool> is_fullscreen() override {
    return query<bool>("is_fullscreen", [&] { return state_.fullscreen; });
  }
  Status set_fullscreen(bool fullscreen) override {
    return op("fullscreen", fullscreen ? "true" : "false", [&] { state_.fullscreen = fullscreen; });
  }
  Result<bool> is_page_fullscreen() override {
    return query<bool>("is_page_fullscreen", [&] { return state_.page_fullscreen; });
  }
  Result<bool> is_decorated() override {
    return query<bool>("is_decorated", [&] { return state_.decorated; });
  }
  Status set_decorated(bool decorated) override {
    return op("decorated", decorated ? "true" : "false", [&] { state_.decorated = decorated; });
  }
  void add_event_handler(WindowEventHandler handler) override {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.push_back(std::move(handler));
  }
  Result<std::shared_ptr<Webview>> add_webview(WebviewSpec spec) override {
    using R = Result<std::shared_ptr<Webview>>;
    Result<R> outcome = host_->call_on_ui([&]() -> R {
      if (closed_) return R::failure("window not found");
      if (host_->fails("webview.create " + spec.label) ||
          (spec.label.starts_with("tab-") && host_->fails("webview.create tab-*"))) {
        return R::failure("webview creation failed");
      }
      if (host_->find_webview(spec.label))
        return R::failure("a webview with the label " + spec.label + " exists");
      std::shared_ptr<HeadlessWebview> created = host_->add_webview_to(label_, std::move(spec));
      return R(std::static_pointer_cast<Webview>(created));
    });
    if (!outcome) return R::failure(outcome.error());
    return *outcome;
  }

  // For the host (UI thread).
  void deliver(WindowEvent& event) {
    std::vector<WindowEventHandler> handlers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handlers = handlers_;
    }
    for (auto& handler : handlers) handler(event);
  }
  void set_position(PhysicalPosition position) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.position = position;
  }
  void set_page_fullscreen(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.fullscreen = on;
    state_.page_fullscreen = on;
  }
  void set_inner(PhysicalSize size, std::optional<double> scale) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.inner = size;
    if (scale) state_.scale_factor = *scale;
  }
  HeadlessHost::WindowState state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  bool closed() const { return closed_; }
  void destroy() {
    closed_ = true;
    WindowEvent destroyed;
    destroyed.kind = WindowEvent::Kind::Destroyed;
    deliver(destroyed);
    release_handlers();
    host_->window_closed(label_);
  }
  void release_handlers() {
    std::vector<WindowEventHandler> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(handlers_);
  }

 private:
  template <class Change>
  Status op(const char* name, Change change) {
    return op(name, "", change);
  }
  template <class Change>
  Status op(const char* name, const std::string& detail, Change change) {
    return host_->run_on_ui([&]() -> Status {
      if (closed_) return Status::failure("window not found");
      if (host_->fails(std::string("window.") + name)) return Status::failure(std::string(name) + " failed");
      {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
      }
      host_->record(std::string("window.") + name + " " + label_ + (detail.empty() ? "" : " " + detail));
      return Status::success();
    });
  }
  void raise_on_ui(WindowEvent::Kind kind, PhysicalSize size, PhysicalPosition position) {
    (void)host_->run_on_ui([&] {
      WindowEvent event;
      event.kind = kind;
      event.size = size;
      event.position = position;
      deliver(event);
      return Status::success();
    });
  }
  template <class T, class Get>
  Result<T> query(const char* name, Get get) {
    Result<Result<T>> outcome = host_->call_on_ui([&]() -> Result<T> {
      if (closed_) return Result<T>::failure("window not found");
      if (host_->fails(std::string("window.") + name))
        return Result<T>::failure(std::string(name) + " failed");
      std::lock_guard<std::mutex> lock(mutex_);
      return Result<T>(get());
    });
    if (!outcome) return Result<T>::failure(outcome.error());
    return *outcome;
  }

  HeadlessHost* host_;
  std::string label_;
  std::mutex mutex_;
  HeadlessHost::WindowState state_;
  std::vector<WindowEventHandler> handlers_;
  bool closed_ = false;  // UI thread only
};

// ---------------------------------------------------------------------------------------------------
// Requests and notifications

Status HeadlessNewWindowRequest::defer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!can_defer_) return Status::failure("this engine offers no deferral");
  deferred_ = true;
  return Status::success();
}

Status HeadlessNewWindowRequest::set_new_window(Webview& webview) {
  auto* headless = dynamic_cast<HeadlessWebview*>(&webview);
  if (headless == nullptr || headless->spec().opener.get() != this) {
    return Status::failure("the webview was not created for this request");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (completed_) return Status::failure("the request is already complete");
    new_window_ = webview.label();
  }
  if (signal_) signal_->notify();
  return Status::success();
}

Status HeadlessNewWindowRequest::mark_handled() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (completed_) return Status::failure("the request is already complete");
    handled_ = true;
  }
  if (signal_) signal_->notify();
  return Status::success();
}

Status HeadlessNewWindowRequest::complete() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (deferred_) completed_ = true;
  }
  if (signal_) signal_->notify();
  return Status::success();
}

bool HeadlessNewWindowRequest::deferred() {
  std::lock_guard<std::mutex> lock(mutex_);
  return deferred_;
}
bool HeadlessNewWindowRequest::handled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return handled_;
}
bool HeadlessNewWindowRequest::completed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return completed_;
}
std::optional<std::string> HeadlessNewWindowRequest::new_window() {
  std::lock_guard<std::mutex> lock(mutex_);
  return new_window_;
}

void HeadlessNotification::report_shown() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back("shown");
}
void HeadlessNotification::report_clicked() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back("clicked");
}
void HeadlessNotification::report_closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back("closed");
}
std::vector<std::string> HeadlessNotification::reports() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

// ---------------------------------------------------------------------------------------------------
// Components

namespace {

class HeadlessComponent final : public Component {
 public:
  HeadlessComponent(HeadlessHost* host, std::string name, std::string details)
      : host_(host), name_(std::move(name)), details_(std::move(details)) {}
  std::string_view name() const override { return name_; }
  Status initialize(Host&) override {
    host_->record("component.initialize " + name_ + (details_.empty() ? "" : " " + details_));
    if (on_initialize) on_initialize();
    return Status::success();
  }
  void on_window_created(Host&, Window& window) override {
    if (on_window) on_window(window);
  }
  void on_exit(Host&) override {
    host_->record("component.exit " + name_);
    if (on_exit_hook) on_exit_hook();
  }

  std::function<void()> on_initialize;
  std::function<void()> on_exit_hook;
  std::function<void(Window&)> on_window;

 private:
  HeadlessHost* host_;
  std::string name_;
  std::string details_;
};

}  // namespace

std::unique_ptr<Component> HeadlessHost::make_single_instance_guard(
    std::string_view identifier, SecondInstanceCallback on_second_instance) {
  auto component =
      std::make_unique<HeadlessComponent>(this, "single-instance", "identifier=" + std::string(identifier));
  component->on_initialize = [this, callback = std::move(on_second_instance)] {
    {
      std::lock_guard<std::mutex> lock(views_mutex_);
      second_instance_ = callback;
    }
    set_single_instance_release([this] { record("single-instance.release"); });
  };
  component->on_exit_hook = [this] { release_single_instance(); };
  return component;
}

std::unique_ptr<Component> HeadlessHost::make_updater() {
  return std::make_unique<HeadlessComponent>(this, "updater", "");
}

namespace {

// The shared window-state component, with its initialization and exit hook recorded.
class RecordedComponent final : public Component {
 public:
  RecordedComponent(HeadlessHost* host, std::string details, std::unique_ptr<Component> inner)
      : host_(host), details_(std::move(details)), inner_(std::move(inner)) {}
  std::string_view name() const override { return inner_->name(); }
  Status initialize(Host& host) override {
    host_->record("component.initialize " + std::string(name()) + " " + details_);
    return inner_->initialize(host);
  }
  void on_window_created(Host& host, Window& window) override { inner_->on_window_created(host, window); }
  void on_exit(Host& host) override {
    host_->record("component.exit " + std::string(name()));
    inner_->on_exit(host);
  }

 private:
  HeadlessHost* host_;
  std::string details_;
  std::unique_ptr<Component> inner_;
};

}  // namespace

std::unique_ptr<Component> HeadlessHost::make_window_state(std::string_view identifier,
                                                           WindowStateSettings settings) {
  std::string details = "identifier=" + std::string(identifier) + " file=" + settings.file_name;
  return std::make_unique<RecordedComponent>(
      this, std::move(details), make_window_state_component(std::string(identifier), std::move(settings)));
}

// The start-at-login switch over the host's scripted entry: enabled or not, changed by hand with
// set_autostart_enabled; "autostart.is_enabled", "autostart.enable", "autostart.disable" can fail.
class HeadlessAutostart final : public AutostartSwitch {
 public:
  HeadlessAutostart(HeadlessHost* host, std::string args) : host_(host), args_(std::move(args)) {}
  std::string_view name() const override { return "autostart"; }
  Status initialize(Host&) override {
    host_->record("component.initialize autostart args=" + args_);
    return Status::success();
  }
  void on_exit(Host&) override { host_->record("component.exit autostart"); }
  Result<bool> is_enabled() override {
    if (host_->fails("autostart.is_enabled")) return Result<bool>::failure("is_enabled failed");
    return host_->autostart_enabled();
  }
  Status enable() override { return change("enable", true); }
  Status disable() override { return change("disable", false); }

 private:
  Status change(const std::string& name, bool enabled) {
    if (host_->fails("autostart." + name)) return Status::failure(name + " failed");
    host_->record("autostart." + name + (enabled ? " args=" + args_ : ""));
    host_->set_autostart_enabled(enabled);
    return Status::success();
  }
  HeadlessHost* host_;
  std::string args_;
};

std::unique_ptr<AutostartSwitch> HeadlessHost::make_autostart(AutostartSettings settings) {
  std::string args;
  for (const std::string& arg : settings.launch_args) args += (args.empty() ? "" : " ") + arg;
  return std::make_unique<HeadlessAutostart>(this, args);
}

bool HeadlessHost::autostart_enabled() {
  std::lock_guard<std::mutex> lock(autostart_mutex_);
  return autostart_enabled_;
}

void HeadlessHost::set_autostart_enabled(bool enabled) {
  std::lock_guard<std::mutex> lock(autostart_mutex_);
  autostart_enabled_ = enabled;
}

// ---------------------------------------------------------------------------------------------------
// Tray

namespace {

// The menu as one line: `id "text"`, `[x] id "text"` for a checked item, `"text" {...}`, `---`.
std::string menu_text(const std::vector<TrayMenuItem>& items) {
  std::string out;
  for (const TrayMenuItem& item : items) {
    if (!out.empty()) out += ", ";
    switch (item.kind) {
      case TrayMenuItem::Kind::Item:
        out += item.id + " \"" + item.text + "\"";
        break;
      case TrayMenuItem::Kind::Check:
        out += std::string(item.checked ? "[x] " : "[ ] ") + item.id + " \"" + item.text + "\"";
        break;
      case TrayMenuItem::Kind::Submenu:
        out += "\"" + item.text + "\" {" + menu_text(item.children) + "}";
        break;
      case TrayMenuItem::Kind::Separator:
        out += "---";
        break;
    }
  }
  return out;
}

// The check item with the id, at any depth of the menu.
TrayMenuItem* find_check_item(std::vector<TrayMenuItem>& items, const std::string& id) {
  for (TrayMenuItem& item : items) {
    if (item.kind == TrayMenuItem::Kind::Check && item.id == id) return &item;
    if (TrayMenuItem* found = find_check_item(item.children, id)) return found;
  }
  return nullptr;
}

}  // namespace

class HeadlessTray final : public Tray {
 public:
  explicit HeadlessTray(HeadlessHost* host) : host_(host) {}

  Status set_icon(const std::vector<Icon>& sizes) override {
    std::string detail;
    for (const Icon& icon : sizes) detail += (detail.empty() ? "" : " ") + icon_text(icon);
    return op("icon", detail.empty() ? "none" : detail, [&] { state_.icons = sizes; });
  }
  Status set_tooltip(const std::string& text) override {
    return op("tooltip", text, [&] { state_.tooltip = text; });
  }
  Status set_menu(std::vector<TrayMenuItem> items) override {
    std::string detail = menu_text(items);
    return op("menu", detail, [&] { state_.menu = std::move(items); });
  }
  Status set_checked(const std::string& id, bool checked) override {
    return host_->run_on_ui([&]() -> Status {
      if (host_->fails("tray.checked")) return Status::failure("checked failed");
      {
        std::lock_guard<std::mutex> lock(mutex_);
        TrayMenuItem* check = find_check_item(state_.menu, id);
        if (!check) return Status::failure("no check item " + id);
        check->checked = checked;
      }
      host_->record("tray.checked " + id + " " + (checked ? "true" : "false"));
      return Status::success();
    });
  }
  Status set_icon_handler(IconHandler handler) override {
    return op("icon_handler", "", [&] { icon_.swap(handler); });
  }
  Status set_menu_handler(MenuHandler handler) override {
    return op("menu_handler", "", [&] { menu_.swap(handler); });
  }
  Status show() override {
    return op("show", "", [&] { state_.shown = true; });
  }
  bool is_shown() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.shown;
  }

  // For the host (UI thread).
  HeadlessHost::TrayState state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  bool raise(const TrayIconEvent& event) {
    IconHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!state_.shown) return false;
      handler = icon_;
    }
    if (!handler) return false;
    handler(event);
    return true;
  }
  bool choose(const std::string& id) {
    MenuHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!state_.shown) return false;
      if (TrayMenuItem* check = find_check_item(state_.menu, id)) check->checked = !check->checked;
      handler = menu_;
    }
    if (!handler) return false;
    handler(id);
    return true;
  }
  void release_handlers() {
    IconHandler icon;
    MenuHandler menu;
    std::lock_guard<std::mutex> lock(mutex_);
    icon.swap(icon_);
    menu.swap(menu_);
  }

 private:
  template <class Change>
  Status op(const char* name, const std::string& detail, Change change) {
    return host_->run_on_ui([&]() -> Status {
      if (host_->fails(std::string("tray.") + name)) return Status::failure(std::string(name) + " failed");
      {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
      }
      host_->record(std::string("tray.") + name + (detail.empty() ? "" : " " + detail));
      return Status::success();
    });
  }

  HeadlessHost* host_;
  std::mutex mutex_;
  HeadlessHost::TrayState state_;
  IconHandler icon_;
  MenuHandler menu_;
};

// ---------------------------------------------------------------------------------------------------
// Host

HeadlessHost::HeadlessHost(HeadlessOptions options, HeadlessServices services)
    : options_(std::move(options)),
      services_(std::move(services)),
      tray_(std::make_unique<HeadlessTray>(this)) {
  if (!services_.clock) {
    auto clock = std::make_unique<FakeClock>(&signal_);
    fake_clock_ = clock.get();
    services_.clock = std::move(clock);
  }
  if (!services_.folders) {
    auto folders = std::make_unique<FakeFolders>();
    fake_folders_ = folders.get();
    services_.folders = std::move(folders);
  }
  if (!services_.files) {
    auto files = std::make_unique<RecordingFiles>();
    recording_files_ = files.get();
    services_.files = std::move(files);
  }
  if (!services_.network) {
    auto network = std::make_unique<FakeNetwork>();
    fake_network_ = network.get();
    services_.network = std::move(network);
  }
  if (!services_.threads) {
    auto threads = std::make_unique<CountedThreads>(&signal_);
    counted_threads_ = threads.get();
    services_.threads = std::move(threads);
  }
  if (!services_.shell) {
    auto shell = std::make_unique<RecordingShell>();
    recording_shell_ = shell.get();
    services_.shell = std::move(shell);
  }
  if (!services_.process) {
    auto process = std::make_unique<RecordingProcess>();
    recording_process_ = process.get();
    services_.process = std::move(process);
  }
  if (!services_.package_installer) {
    auto installer = std::make_unique<FakePackageInstaller>(services_.folders.get());
    fake_package_installer_ = installer.get();
    services_.package_installer = std::move(installer);
  }
  if (!services_.http) {
    auto http = std::make_unique<FakeHttp>();
    fake_http_ = http.get();
    services_.http = std::move(http);
  }
  if (!services_.credentials) {
    auto credentials = std::make_unique<FakeCredentialStore>();
    fake_credentials_ = credentials.get();
    services_.credentials = std::move(credentials);
  }
  if (!services_.toasts) {
    auto toasts = std::make_unique<FakeToasts>(&signal_);
    fake_toasts_ = toasts.get();
    services_.toasts = std::move(toasts);
  }
  if (!services_.clipboard) {
    auto clipboard = std::make_unique<FakeClipboard>();
    fake_clipboard_ = clipboard.get();
    services_.clipboard = std::move(clipboard);
  }
}

HeadlessHost::~HeadlessHost() {
  // Windows and webviews go first, so every handler (and what it holds, such as a channel's sending end)
  // is released; then sleepers are woken and every thread the core started is waited for.
  std::vector<std::shared_ptr<HeadlessWindow>> windows;
  std::vector<std::shared_ptr<HeadlessWebview>> webviews;
  {
    std::lock_guard<std::mutex> lock(views_mutex_);
    windows.swap(windows_);
    webviews.swap(webviews_);
    second_instance_ = nullptr;
  }
  for (auto& window : windows) window->release_handlers();
  for (auto& webview : webviews) webview->release_handlers();
  tray_->release_handlers();
  windows.clear();
  webviews.clear();
  if (fake_clock_) fake_clock_->shut_down();
  if (counted_threads_) counted_threads_->wait_all_ended();
}

void HeadlessHost::run_event_loop(std::function<void()> on_ready) {
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    running_ = true;
  }
  signal_.notify();
  on_ready();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(loop_mutex_);
      loop_wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (quit_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    task = nullptr;
    signal_.notify();
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    ended_ = true;
    running_ = false;
    dropped.swap(queue_);
  }
  dropped.clear();
  signal_.notify();
}

bool HeadlessHost::post_to_loop(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    if (ended_ || quit_) return false;
    queue_.push_back(std::move(task));
  }
  loop_wake_.notify_one();
  return true;
}

void HeadlessHost::quit_loop() {
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    quit_ = true;
  }
  loop_wake_.notify_one();
}

bool HeadlessHost::loop_running() {
  std::lock_guard<std::mutex> lock(loop_mutex_);
  return running_;
}

bool HeadlessHost::loop_ended() {
  std::lock_guard<std::mutex> lock(loop_mutex_);
  return ended_;
}

Result<std::shared_ptr<Window>> HeadlessHost::do_create_window(const WindowSpec& spec) {
  using R = Result<std::shared_ptr<Window>>;
  if (fails("window.create")) return R::failure("window creation failed");
  if (find_window(spec.label)) return R::failure("a window with the label " + spec.label + " exists");
  auto window = std::make_shared<HeadlessWindow>(this, spec);
  {
    std::lock_guard<std::mutex> lock(views_mutex_);
    windows_.push_back(window);
  }
  record("window.create " + spec.label + " title=\"" + spec.title +
         "\" inner=" + number(spec.inner_size.width) + "x" + number(spec.inner_size.height) +
         " min=" + number(spec.min_inner_size.width) + "x" + number(spec.min_inner_size.height) +
         " resizable=" + yes_no(spec.resizable) + " visible=" + yes_no(spec.visible) + " decorations=" +
         yes_no(spec.decorations) + (spec.background.empty() ? "" : " background=" + spec.background));
  return R(std::static_pointer_cast<Window>(window));
}

std::shared_ptr<HeadlessWebview> HeadlessHost::add_webview_to(const std::string& window_label,
                                                              WebviewSpec spec) {
  std::string text =
      "webview.create " + spec.label + " url=" + url_text(spec.url) + " bounds=" + rect_text(spec.bounds) +
      " focus=" + yes_no(spec.focus) +
      " data_dir=" + (spec.data_dir ? spec.data_dir->string() : std::string("-")) +
      " scripts=" + std::to_string(spec.init_scripts.size()) +
      " host_drop=" + yes_no(spec.host_drop_handling) + " clipboard=" + yes_no(spec.clipboard_access) +
      " guard=" + yes_no(static_cast<bool>(spec.on_navigation)) +
      (spec.shell_world ? " shell_world=true page_scripts=" + std::to_string(spec.page_scripts.size())
                        : std::string()) +
      (spec.opener ? " opener=true" : "") + (spec.keep_page ? " keep_page=true" : "") +
      (spec.background.empty() ? "" : " background=" + spec.background) +
      (spec.page_background.empty() ? "" : " page_background=" + spec.page_background);
  auto webview = std::make_shared<HeadlessWebview>(this, window_label, std::move(spec));
  webview->set_self(webview);
  {
    std::lock_guard<std::mutex> lock(views_mutex_);
    webviews_.push_back(webview);
  }
  record(std::move(text));
  return webview;
}

std::shared_ptr<HeadlessWindow> HeadlessHost::find_window(std::string_view label) {
  std::lock_guard<std::mutex> lock(views_mutex_);
  for (auto& window : windows_)
    if (window->label() == label) return window;
  return nullptr;
}

std::shared_ptr<HeadlessWebview> HeadlessHost::find_webview(std::string_view label) {
  std::lock_guard<std::mutex> lock(views_mutex_);
  for (auto& webview : webviews_)
    if (webview->label() == label) return webview;
  return nullptr;
}

std::shared_ptr<Window> HeadlessHost::window(std::string_view label) {
  return find_window(label);
}
std::shared_ptr<Webview> HeadlessHost::webview(std::string_view label) {
  return find_webview(label);
}

void HeadlessHost::window_closed(const std::string& label) {
  std::vector<std::shared_ptr<HeadlessWebview>> children;
  bool none_left;
  {
    std::lock_guard<std::mutex> lock(views_mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
    for (auto it = webviews_.begin(); it != webviews_.end();) {
      if ((*it)->window_label() == label) {
        children.push_back(*it);
        it = webviews_.erase(it);
      } else {
        ++it;
      }
    }
    none_left = windows_.empty();
  }
  for (auto& child : children) {
    child->mark_closed();
    child->release_handlers();
  }
  if (none_left) last_window_closed();
}

void HeadlessHost::webview_closed(const std::string& label) {
  std::shared_ptr<HeadlessWebview> gone;
  {
    std::lock_guard<std::mutex> lock(views_mutex_);
    for (auto it = webviews_.begin(); it != webviews_.end(); ++it) {
      if ((*it)->label() == label) {
        gone = *it;
        webviews_.erase(it);
        break;
      }
    }
  }
  if (gone) gone->release_handlers();
}

void HeadlessHost::record(std::string operation) {
  {
    std::lock_guard<std::mutex> lock(ops_mutex_);
    operations_.push_back(std::move(operation));
  }
  signal_.notify();
}

std::vector<std::string> HeadlessHost::operations() {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  return operations_;
}

std::vector<std::string> HeadlessHost::operations_starting(std::string_view prefix) {
  std::vector<std::string> found;
  std::lock_guard<std::mutex> lock(ops_mutex_);
  for (const std::string& op : operations_)
    if (op.starts_with(prefix)) found.push_back(op);
  return found;
}

std::vector<std::string> HeadlessHost::webview_labels() {
  std::vector<std::string> labels;
  std::lock_guard<std::mutex> lock(views_mutex_);
  for (auto& webview : webviews_) labels.push_back(webview->label());
  return labels;
}

std::optional<HeadlessHost::WebviewState> HeadlessHost::webview_state(std::string_view label) {
  auto webview = find_webview(label);
  if (!webview) return std::nullopt;
  return webview->state();
}

std::optional<HeadlessHost::WindowState> HeadlessHost::window_state(std::string_view label) {
  auto window = find_window(label);
  if (!window) return std::nullopt;
  return window->state();
}

void HeadlessHost::allow_notifications_from(const std::string& origin) {
  record("process.notifications_allowed " + origin);
}

Status HeadlessHost::set_app_id(std::string_view identifier) {
  if (fails("process.app_id")) return Status::failure("app id refused");
  record("process.app_id " + std::string(identifier));
  return Status::success();
}

bool HeadlessHost::wait_idle() {
  Result<bool> done = call_on_ui([] { return true; });
  return done.ok();
}

std::shared_ptr<InvokeOutcome> HeadlessHost::invoke(std::string_view webview_label, std::string page_url,
                                                    std::string command, Json args,
                                                    std::optional<std::string> invoke_key,
                                                    std::optional<std::string> args_text) {
  auto outcome = std::make_shared<InvokeOutcome>();
  InvokeRequest request;
  request.command = std::move(command);
  request.webview_label = std::string(webview_label);
  request.window_label = "main";
  request.page_url = std::move(page_url);
  request.invoke_key = invoke_key ? *invoke_key : Host::invoke_key();
  request.args = std::move(args);
  request.args_text = std::move(args_text);
  Responder responder([this, outcome](bool ok, const Json& value) {
    {
      std::lock_guard<std::mutex> lock(outcome->mutex);
      outcome->answered = true;
      outcome->ok = ok;
      outcome->value = value;
    }
    signal_.notify();
  });
  (void)call_on_ui([&] {
    if (auto webview = find_webview(request.webview_label)) request.window_label = webview->window_label();
    if (command_handler())
      command_handler()(request, responder);
    else
      responder.reject("no command handler");
    return true;
  });
  return outcome;
}

void HeadlessHost::resize(std::string_view window_label, PhysicalSize size) {
  (void)call_on_ui([&] {
    auto window = find_window(window_label);
    if (!window) return false;
    window->set_inner(size, std::nullopt);
    WindowEvent event;
    event.kind = WindowEvent::Kind::Resized;
    event.size = size;
    window->deliver(event);
    return true;
  });
}

void HeadlessHost::move(std::string_view window_label, PhysicalPosition position) {
  (void)call_on_ui([&] {
    auto window = find_window(window_label);
    if (!window) return false;
    window->set_position(position);
    WindowEvent event;
    event.kind = WindowEvent::Kind::Moved;
    event.position = position;
    window->deliver(event);
    return true;
  });
}

void HeadlessHost::change_scale(std::string_view window_label, double scale, PhysicalSize size) {
  (void)call_on_ui([&] {
    auto window = find_window(window_label);
    if (!window) return false;
    window->set_inner(size, scale);
    WindowEvent event;
    event.kind = WindowEvent::Kind::ScaleFactorChanged;
    event.size = size;
    event.scale_factor = scale;
    window->deliver(event);
    return true;
  });
}

void HeadlessHost::page_fullscreen(std::string_view window_label, bool on) {
  (void)call_on_ui([&] {
    auto window = find_window(window_label);
    if (!window) return false;
    record(std::string("event.page_fullscreen ") + std::string(window_label) + (on ? " true" : " false"));
    window->set_page_fullscreen(on);
    return true;
  });
}

bool HeadlessHost::request_close(std::string_view window_label) {
  Result<bool> closed = call_on_ui([&] {
    auto window = find_window(window_label);
    if (!window) return false;
    record("event.close_requested " + std::string(window_label));
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    window->deliver(event);
    if (event.close_prevented) return false;
    record("window.closed " + std::string(window_label));
    window->destroy();
    return true;
  });
  return closed.ok() && *closed;
}

void HeadlessHost::change_title(std::string_view webview_label, std::string title) {
  (void)call_on_ui([&] {
    auto webview = find_webview(webview_label);
    if (!webview) return false;
    record("event.title " + std::string(webview_label) + " " + title);
    if (webview->spec().on_title) webview->spec().on_title(*webview, title);
    return true;
  });
}

bool HeadlessHost::navigate_page(std::string_view webview_label, std::string url, bool main_frame) {
  Result<bool> allowed = call_on_ui([&] {
    auto webview = find_webview(webview_label);
    if (!webview) return false;
    NavigationRequest request{url, main_frame};
    bool go = !webview->spec().on_navigation || webview->spec().on_navigation(request);
    record("event.navigation " + std::string(webview_label) + " " + url + (main_frame ? "" : " subframe") +
           (go ? " -> allowed" : " -> cancelled"));
    if (go && main_frame) webview->set_url(url);
    return go;
  });
  return allowed.ok() && *allowed;
}

std::shared_ptr<HeadlessNewWindowRequest> HeadlessHost::request_new_window(std::string_view webview_label,
                                                                           std::string uri) {
  auto request = std::make_shared<HeadlessNewWindowRequest>(
      uri, options_.new_window_mode == NewWindowMode::Deferral, &signal_);
  (void)call_on_ui([&] {
    auto webview = find_webview(webview_label);
    if (!webview) return false;
    record("event.new_window " + std::string(webview_label) + " " + uri);
    NewWindowHandler handler = webview->new_window_handler();
    if (!handler) {
      record("engine.new_window_default " + std::string(webview_label));
      return true;
    }
    Status status = handler(request);
    std::optional<std::string> opened = request->new_window();
    record("engine.new_window_answer " + std::string(webview_label) + " status=" +
           (status ? std::string("ok") : "error:" + status.error()) + " window=" + opened.value_or("-") +
           " handled=" + yes_no(request->handled()) + " deferred=" + yes_no(request->deferred()));
    return true;
  });
  return request;
}

bool HeadlessHost::download(std::string_view webview_label, DownloadEvent event) {
  Result<bool> allowed = call_on_ui([&] {
    auto webview = find_webview(webview_label);
    if (!webview) return false;
    record("event.download " + std::string(webview_label) +
           (event.kind == DownloadEvent::Kind::Started ? " started" : " finished"));
    if (!webview->spec().on_download) return true;
    return webview->spec().on_download(*webview, event);
  });
  return allowed.ok() && *allowed;
}

void HeadlessHost::drop_files(std::string_view webview_label, std::vector<std::filesystem::path> paths) {
  (void)call_on_ui([&] {
    auto webview = find_webview(webview_label);
    if (!webview) return false;
    record("event.drop " + std::string(webview_label) + " " + std::to_string(paths.size()));
    if (webview->spec().on_file_drop) webview->spec().on_file_drop(*webview, paths);
    return true;
  });
}

std::pair<bool, std::shared_ptr<HeadlessNotification>> HeadlessHost::notify_page(
    std::string_view webview_label, std::string title, std::string body) {
  auto notification = std::make_shared<HeadlessNotification>(std::move(title), std::move(body));
  Result<bool> handled = call_on_ui([&] {
    auto webview = find_webview(webview_label);
    if (!webview) return false;
    record("event.notification " + std::string(webview_label));
    NotificationHandler handler = webview->notification_handler();
    return handler ? handler(notification) : false;
  });
  return {handled.ok() && *handled, notification};
}

PermissionDecision HeadlessHost::request_permission(std::string_view webview_label, PermissionKind kind,
                                                    std::string page_url,
                                                    std::optional<std::string> document_url) {
  Result<PermissionDecision> decision = call_on_ui([&] {
    auto webview = find_webview(webview_label);
    if (!webview) return PermissionDecision::Default;
    PermissionRequest request{kind, page_url, document_url};
    PermissionDecision answer = PermissionDecision::Default;
    if (webview->spec().on_permission) answer = webview->spec().on_permission(request);
    if (answer == PermissionDecision::Default) {
      for (auto& handler : webview->permission_handlers()) {
        answer = handler(request);
        if (answer != PermissionDecision::Default) break;
      }
    }
    record("event.permission " + std::string(webview_label) + " " + permission_name(kind) + " " + page_url +
           " -> " + decision_name(answer));
    return answer;
  });
  return decision.ok() ? *decision : PermissionDecision::Default;
}

Tray& HeadlessHost::tray() {
  return *tray_;
}

HeadlessHost::TrayState HeadlessHost::tray_state() {
  return tray_->state();
}

namespace {
std::string tray_event_text(const TrayIconEvent& event) {
  using Kind = TrayIconEvent::Kind;
  switch (event.kind) {
    case Kind::Click: {
      const char* button = event.button == TrayIconEvent::Button::Left    ? "left"
                           : event.button == TrayIconEvent::Button::Right ? "right"
                                                                          : "middle";
      return std::string(button) + (event.released ? " up" : " down");
    }
    case Kind::DoubleClick:
      return "double";
    case Kind::Enter:
      return "enter";
    case Kind::Move:
      return "move";
    case Kind::Leave:
      return "leave";
  }
  return "?";
}
}  // namespace

bool HeadlessHost::raise_tray_event(const TrayIconEvent& event) {
  Result<bool> delivered = call_on_ui([&] {
    record("event.tray " + tray_event_text(event));
    return tray_->raise(event);
  });
  return delivered.ok() && *delivered;
}

bool HeadlessHost::choose_tray_item(std::string id) {
  Result<bool> delivered = call_on_ui([&] {
    record("event.tray_menu " + id);
    return tray_->choose(id);
  });
  return delivered.ok() && *delivered;
}

void HeadlessHost::start_second_instance(std::vector<std::string> args, std::string cwd) {
  hand_over_message(handover_text(cwd, args));
}

void HeadlessHost::hand_over_message(std::string message, uint32_t tag) {
  if (tag != kHandoverTag || message.empty()) return;
  Handover handover = read_handover(std::string_view(message).substr(0, kHandoverMaxBytes));
  (void)call_on_ui([&] {
    SecondInstanceCallback callback;
    {
      std::lock_guard<std::mutex> lock(views_mutex_);
      callback = second_instance_;
    }
    if (callback) callback(*this, handover.args, handover.cwd);
    return true;
  });
}

void HeadlessHost::send_quit_signal(QuitSignal signal) {
  (void)call_on_ui([&] {
    record(std::string("event.quit_signal ") + (signal == QuitSignal::Terminate ? "SIGTERM" : "SIGINT"));
    quit_signal(signal);
    return true;
  });
}

}  // namespace kelvo::platform::headless
