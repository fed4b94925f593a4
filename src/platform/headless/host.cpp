// headless/host.cpp: the headless host's start and end, and the windows, webviews and components it makes.
#include "platform/headless/host.h"

#include "platform/headless/op_text.h"

namespace kelvo::platform::headless {

// Members are built in declaration order, not in this list's order, so signal_ exists before
// fill_with_fakes, the loop and the recording are given it. fakes_ points only at the fakes made
// for services the test left empty.
HeadlessHost::HeadlessHost(HeadlessOptions options, HeadlessServices services)
    : options_(std::move(options)),
      services_(std::move(services)),
      fakes_(fill_with_fakes(services_, signal_)),
      loop_(signal_),
      recording_(options_.failing_operations, signal_),
      tray_(*this, recording_) {}

HeadlessHost::~HeadlessHost() {
  // Windows and webviews go first, so every handler (and what it holds, such as a channel's sending end)
  // is released; then sleepers are woken and every thread the core started is waited for.
  Views::All all = views_.remove_all();
  {
    // Cleared under the same mutex the guard's start sets it with, so the core's callback, and
    // whatever it captured, is let go before the threads are waited for.
    std::lock_guard<std::mutex> lock(second_instance_mutex_);
    second_instance_ = nullptr;
  }
  for (auto& window : all.windows) window->release_handlers();
  for (auto& webview : all.webviews) webview->release_handlers();
  tray_.release_handlers();
  // Drops the references remove_all handed back, only after every handler has already been
  // released.
  all = {};
  // An injected clock or thread service is neither shut down nor waited for. Shutting the fake
  // clock down wakes threads blocked in sleep_for; without it, wait_all_ended would run to its
  // timeout.
  if (fakes_.clock) fakes_.clock->shut_down();
  if (fakes_.threads) fakes_.threads->wait_all_ended();
}

// ---------------------------------------------------------------------------------------------------
// Windows and webviews

Result<std::shared_ptr<Window>> HeadlessHost::do_create_window(const WindowSpec& spec) {
  using R = Result<std::shared_ptr<Window>>;
  // The failure check comes first, so a listed "window.create" fails even a duplicate label, and a
  // failed creation adds and records nothing.
  if (recording_.fails("window.create")) return R::failure("window creation failed");
  if (views_.window(spec.label)) return R::failure("a window with the label " + spec.label + " exists");
  // The window gets the host twice: as the host, and through the private WindowOwner interface it
  // uses to report back.
  WindowOwner& owner = *this;
  auto window = std::make_shared<HeadlessWindow>(*this, recording_, owner, spec, options_.scale_factor);
  // Added before it is recorded. The background part of the text appears only when a background
  // was given.
  views_.add(window);
  recording_.record("window.create " + spec.label + " title=\"" + spec.title +
                    "\" inner=" + number(spec.inner_size.width) + "x" + number(spec.inner_size.height) +
                    " min=" + number(spec.min_inner_size.width) + "x" + number(spec.min_inner_size.height) +
                    " resizable=" + yes_no(spec.resizable) + " visible=" + yes_no(spec.visible) +
                    " decorations=" + yes_no(spec.decorations) +
                    (spec.background.empty() ? "" : " background=" + spec.background));
  return R(std::static_pointer_cast<Window>(window));
}

Result<std::shared_ptr<Webview>> HeadlessHost::add_webview(const std::string& window_label,
                                                           WebviewSpec spec) {
  using R = Result<std::shared_ptr<Webview>>;
  // A label beginning "tab-" also fails when the wildcard is listed. For example, "tab-3" fails
  // under either "webview.create tab-3" or "webview.create tab-*".
  if (recording_.fails("webview.create " + spec.label) ||
      (spec.label.starts_with("tab-") && recording_.fails("webview.create tab-*"))) {
    return R::failure("webview creation failed");
  }
  if (views_.webview(spec.label)) return R::failure("a webview with the label " + spec.label + " exists");
  // Built before spec is moved into the webview below, since its fields cannot be read after the
  // move. A missing data folder shows as "-".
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
  WebviewOwner& owner = *this;
  auto webview = std::make_shared<HeadlessWebview>(*this, recording_, owner, window_label, std::move(spec));
  views_.add(webview);
  recording_.record(std::move(text));
  return R(std::static_pointer_cast<Webview>(webview));
}

// The closed window's webviews are marked closed and lose their handlers. last_window_closed runs
// only when the views report that no window is left.
void HeadlessHost::window_destroyed(const std::string& label) {
  Views::RemovedWindow removed = views_.remove_window(label);
  for (auto& child : removed.webviews) {
    child->mark_closed();
    child->release_handlers();
  }
  if (removed.none_left) last_window_closed();
}

void HeadlessHost::webview_closed(const std::string& label) {
  // An unknown label gives a null pointer, and nothing happens.
  if (std::shared_ptr<HeadlessWebview> gone = views_.remove_webview(label)) gone->release_handlers();
}

std::shared_ptr<Window> HeadlessHost::window(std::string_view label) {
  return views_.window(label);
}

std::shared_ptr<Webview> HeadlessHost::webview(std::string_view label) {
  return views_.webview(label);
}

// Nothing for a label that names no webview. window_state below works the same way for windows.
std::optional<HeadlessHost::WebviewState> HeadlessHost::webview_state(std::string_view label) {
  auto webview = views_.webview(label);
  if (!webview) return std::nullopt;
  return webview->state();
}

std::optional<HeadlessHost::WindowState> HeadlessHost::window_state(std::string_view label) {
  auto window = views_.window(label);
  if (!window) return std::nullopt;
  return window->state();
}

// ---------------------------------------------------------------------------------------------------
// Components and the process

std::unique_ptr<Component> HeadlessHost::make_single_instance_guard(
    std::string_view identifier, SecondInstanceCallback on_second_instance) {
  ComponentHooks hooks;
  // The callback is stored only when the component initializes, not when the guard is made. From
  // then on, its release is recorded as "single-instance.release".
  hooks.on_initialize = [this, callback = std::move(on_second_instance)] {
    {
      std::lock_guard<std::mutex> lock(second_instance_mutex_);
      second_instance_ = callback;
    }
    set_single_instance_release([this] { record("single-instance.release"); });
  };
  // Leaving runs the release registered above.
  hooks.on_exit = [this] { release_single_instance(); };
  return make_recorded_component(recording_, "single-instance", "identifier=" + std::string(identifier),
                                 std::move(hooks));
}

// The updater is recorded with no details.
std::unique_ptr<Component> HeadlessHost::make_updater() {
  return make_recorded_component(recording_, "updater", "");
}

std::unique_ptr<Component> HeadlessHost::make_window_state(std::string_view identifier,
                                                           WindowStateSettings settings) {
  return make_recorded_window_state(recording_, identifier, std::move(settings));
}

std::unique_ptr<AutostartSwitch> HeadlessHost::make_autostart(AutostartSettings settings) {
  // autostart_ is shared with the switch, so a test's set_autostart_enabled is what the switch
  // reads.
  return make_recorded_autostart(recording_, autostart_, std::move(settings));
}

void HeadlessHost::allow_notifications_from(const std::string& origin) {
  // Never fails; it is only recorded.
  record("process.notifications_allowed " + origin);
}

Status HeadlessHost::set_app_id(std::string_view identifier) {
  // A listed "process.app_id" refuses the call and records nothing.
  if (recording_.fails("process.app_id")) return Status::failure("app id refused");
  record("process.app_id " + std::string(identifier));
  return Status::success();
}

}  // namespace kelvo::platform::headless
