// headless/webview.cpp: the headless webview's operations, recorded on the UI thread, and its engine hooks.
#include "platform/headless/webview.h"

#include "platform/headless/op_text.h"

namespace kelvo::platform::headless {

HeadlessWebview::HeadlessWebview(Host& ui, Recording& recording, WebviewOwner& owner,
                                 std::string window_label, WebviewSpec spec)
    : ui_(ui),
      recording_(recording),
      owner_(owner),
      label_(spec.label),
      window_label_(std::move(window_label)),
      spec_(std::move(spec)) {
  // The body reads spec_, not the moved-from parameter. The URL is kept in its text form, with
  // "local:" before a local page.
  state_.url = url_text(spec_.url);
  state_.bounds = spec_.bounds;
  state_.focused = spec_.focus;
  state_.init_scripts = spec_.init_scripts;
  state_.page_scripts = spec_.page_scripts;
  state_.shell_world = spec_.shell_world;
  state_.data_dir = spec_.data_dir;
  state_.host_drop_handling = spec_.host_drop_handling;
  state_.clipboard_access = spec_.clipboard_access;
  // Only the presence of a navigation guard is kept in the state, not the guard itself.
  state_.has_navigation_guard = static_cast<bool>(spec_.on_navigation);
  // Any non-empty answer origin counts as answered.
  state_.notification_requests_answered = !spec_.notification_answer_origin.empty();
}

std::string HeadlessWebview::current_url() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.url;
}

template <class Change>
Status HeadlessWebview::op(std::string text, Change change) {
  // The closed check runs on the UI thread, so an operation queued before close() fails once
  // close() has run. The text is built on the caller's thread before the hop.
  return ui_.run_on_ui([&]() -> Status {
    if (closed()) return Status::failure("webview not found");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    recording_.record(std::move(text));
    return Status::success();
  });
}

Status HeadlessWebview::set_bounds(const LogicalRect& bounds) {
  return op("webview.bounds " + label_ + " " + rect_text(bounds), [&] { state_.bounds = bounds; });
}

Status HeadlessWebview::show() {
  return op("webview.show " + label_, [&] { state_.visible = true; });
}

Status HeadlessWebview::hide() {
  return op("webview.hide " + label_, [&] { state_.visible = false; });
}

Status HeadlessWebview::focus() {
  return op("webview.focus " + label_, [&] { state_.focused = true; });
}

Status HeadlessWebview::navigate(const WebviewUrl& url) {
  // The scripted failure is checked per label ("webview.navigate bar") on the calling thread,
  // before the closed check. A failing navigation is not recorded and leaves the URL unchanged.
  if (recording_.fails("webview.navigate " + label_)) return Status::failure("navigation failed");
  return op("webview.navigate " + label_ + " " + url_text(url), [&] { state_.url = url_text(url); });
}

Status HeadlessWebview::eval(const std::string& script) {
  if (recording_.fails("webview.eval " + label_)) return Status::failure("eval failed");
  // The change is a no-op, so eval only leaves a record.
  return op("webview.eval " + label_ + " " + script, [] {});
}

Status HeadlessWebview::eval_in_shell_world(const std::string& script) {
  if (recording_.fails("webview.eval_shell " + label_)) return Status::failure("eval failed");
  return op("webview.eval_shell " + label_ + " " + script, [] {});
}

Status HeadlessWebview::reload() {
  return op("webview.reload " + label_, [] {});
}

Status HeadlessWebview::go_back() {
  return op("webview.back " + label_, [] {});
}

Status HeadlessWebview::go_forward() {
  return op("webview.forward " + label_, [] {});
}

Status HeadlessWebview::close() {
  return ui_.run_on_ui([this]() -> Status {
    // A second close fails with "webview not found" and records nothing.
    if (closed()) return Status::failure("webview not found");
    recording_.record("webview.close " + label_);
    // The webview is marked closed before the owner is told, so anything the owner does in
    // response already sees it closed.
    mark_closed();
    owner_.webview_closed(label_);
    return Status::success();
  });
}

Status HeadlessWebview::with_engine(std::function<void(WebviewEngine&)> closure) {
  if (closed()) return Status::failure("webview not found");
  // On the UI thread the closure runs at once. From other threads it is posted instead, and
  // success only means it was queued.
  if (ui_.on_ui_thread()) {
    closure(*this);
    return Status::success();
  }
  // shared_from_this keeps the webview alive until the posted task runs. If the webview closes
  // first, the closure is dropped silently.
  bool posted = ui_.post([self = shared_from_this(), closure = std::move(closure)] {
    if (!self->closed()) closure(*self);
  });
  if (!posted) return Status::failure("event loop has ended");
  return Status::success();
}

Status HeadlessWebview::set_new_window_handler(NewWindowHandler handler) {
  // The engine setters neither hop to the UI thread nor check for a scripted failure or for
  // closed; they record first, then store.
  recording_.record("engine.new_window_handler " + label_);
  std::lock_guard<std::mutex> lock(mutex_);
  new_window_ = std::move(handler);
  return Status::success();
}

Status HeadlessWebview::set_notification_handler(NotificationHandler handler) {
  recording_.record("engine.notification_handler " + label_);
  std::lock_guard<std::mutex> lock(mutex_);
  notification_ = std::move(handler);
  return Status::success();
}

Status HeadlessWebview::add_permission_handler(PermissionHandler handler) {
  recording_.record("engine.permission_handler " + label_);
  std::lock_guard<std::mutex> lock(mutex_);
  // Permission handlers accumulate in the order added. release_handlers is the only thing that
  // clears them.
  permissions_.push_back(std::move(handler));
  return Status::success();
}

Status HeadlessWebview::set_muted(bool muted) {
  recording_.record(std::string("engine.muted ") + label_ + " " + yes_no(muted));
  std::lock_guard<std::mutex> lock(mutex_);
  state_.muted = muted;
  return Status::success();
}

bool HeadlessWebview::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void HeadlessWebview::mark_closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

WebviewState HeadlessWebview::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void HeadlessWebview::set_url(std::string url) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.url = std::move(url);
}

NewWindowHandler HeadlessWebview::new_window_handler() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Handlers are returned as copies, so callers invoke them without holding mutex_.
  return new_window_;
}

NotificationHandler HeadlessWebview::notification_handler() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notification_;
}

std::vector<PermissionHandler> HeadlessWebview::permission_handlers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return permissions_;
}

// Drops every stored callback, including the spec's hooks and its opener, while leaving state_ and
// closed_ as they are.
void HeadlessWebview::release_handlers() {
  std::lock_guard<std::mutex> lock(mutex_);
  new_window_ = nullptr;
  notification_ = nullptr;
  permissions_.clear();
  spec_.on_title = nullptr;
  spec_.on_address = nullptr;
  spec_.on_download = nullptr;
  spec_.on_navigation = nullptr;
  spec_.on_permission = nullptr;
  spec_.opener.reset();
}

}  // namespace kelvo::platform::headless
