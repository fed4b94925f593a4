// headless/window.cpp: the headless window's operations and queries, run and recorded on the UI thread.
#include "platform/headless/window.h"

#include "platform/headless/op_text.h"

namespace kelvo::platform::headless {

// Converts the logical inner size to physical pixels, rounding to nearest: a width of 801 at scale
// 1.5 gives 1201.5 + 0.5 = 1202 after truncation.
HeadlessWindow::HeadlessWindow(Host& ui, Recording& recording, WindowOwner& owner, const WindowSpec& spec,
                               double scale_factor)
    : ui_(ui), recording_(recording), owner_(owner), label_(spec.label) {
  state_.visible = spec.visible;
  state_.decorated = spec.decorations;
  state_.scale_factor = scale_factor;
  state_.inner = {static_cast<uint32_t>(spec.inner_size.width * state_.scale_factor + 0.5),
                  static_cast<uint32_t>(spec.inner_size.height * state_.scale_factor + 0.5)};
}

template <class Change>
Status HeadlessWindow::op(const char* name, Change change) {
  // Same as the three-argument form with an empty detail, so the recorded line ends at the label.
  return op(name, "", change);
}

template <class Change>
Status HeadlessWindow::op(const char* name, const std::string& detail, Change change) {
  // run_on_ui runs the closure in place on the UI thread or posts it and waits, so capturing
  // change and detail by reference stays valid. The closed check comes first, then the injected
  // failure, then the change, and only a successful change is recorded.
  return ui_.run_on_ui([&]() -> Status {
    if (closed_) return Status::failure("window not found");
    if (recording_.fails(std::string("window.") + name))
      return Status::failure(std::string(name) + " failed");
    {
      // Holds mutex_ only around the change, so readers that lock it (state(), plain_controls())
      // never see a half-applied change.
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    // e.g. "window.move main 10,20"; with an empty detail no trailing space is added.
    recording_.record(std::string("window.") + name + " " + label_ + (detail.empty() ? "" : " " + detail));
    return Status::success();
  });
}

// Delivers the event on the UI thread after the operation's own closure has finished, so handlers
// see the state already changed and mutex_ is not held.
void HeadlessWindow::raise_on_ui(WindowEvent::Kind kind, PhysicalSize size, PhysicalPosition position) {
  (void)ui_.run_on_ui([&] {
    WindowEvent event;
    event.kind = kind;
    event.size = size;
    event.position = position;
    deliver(event);
    return Status::success();
  });
}

template <class T, class Get>
Result<T> HeadlessWindow::query(const char* name, Get get) {
  // The outer Result fails only when the loop has ended before the getter ran; the inner one
  // carries the closed or injected failure, and both end up as one failure.
  Result<Result<T>> outcome = ui_.call_on_ui([&]() -> Result<T> {
    if (closed_) return Result<T>::failure("window not found");
    if (recording_.fails(std::string("window.") + name))
      return Result<T>::failure(std::string(name) + " failed");
    std::lock_guard<std::mutex> lock(mutex_);
    return Result<T>(get());
  });
  if (!outcome) return Result<T>::failure(outcome.error());
  return *outcome;
}

Status HeadlessWindow::show() {
  return op("show", [&] {
    state_.visible = true;
    state_.minimized = false;
  });
}

Status HeadlessWindow::hide() {
  return op("hide", [&] { state_.visible = false; });
}

Status HeadlessWindow::focus() {
  return op("focus", [&] { state_.focused = true; });
}

// The detail lists only the tokens present, space-separated: both give "wayland=… x11=…", only x11
// gives "x11=…", none gives an empty detail.
Status HeadlessWindow::activate(const ActivationToken& token) {
  std::string detail;
  if (!token.wayland.empty()) detail += "wayland=" + token.wayland;
  if (!token.x11.empty()) detail += std::string(detail.empty() ? "" : " ") + "x11=" + token.x11;
  return op("activate", detail, [&] { state_.focused = true; });
}

Status HeadlessWindow::minimize() {
  return op("minimize", [&] { state_.minimized = true; });
}

Status HeadlessWindow::unminimize() {
  return op("unminimize", [&] { state_.minimized = false; });
}

Status HeadlessWindow::maximize() {
  return op("maximize", [&] { state_.maximized = true; });
}

Status HeadlessWindow::unmaximize() {
  return op("unmaximize", [&] { state_.maximized = false; });
}

// Changes no state; it only records the operation, or fails when the recording says so.
Status HeadlessWindow::start_dragging() {
  return op("start_dragging", [] {});
}

Status HeadlessWindow::set_overlay_icon(const std::optional<Icon>& overlay, uint32_t count) {
  return op("overlay", icon_text(overlay) + " count=" + std::to_string(count), [&] {
    state_.overlay = overlay;
    state_.overlay_count = count;
  });
}

Status HeadlessWindow::close() {
  // Unlike op, close is not subject to an injected failure. Closing is delivered while the window
  // is still open, so handlers can still query it; destroy() then marks it closed.
  return ui_.run_on_ui([this]() -> Status {
    if (closed_) return Status::failure("window not found");
    recording_.record("window.close " + label_);
    WindowEvent closing;
    closing.kind = WindowEvent::Kind::Closing;
    deliver(closing);
    destroy();
    return Status::success();
  });
}

Status HeadlessWindow::show_plain_controls(PlainControls controls) {
  return op("plain_controls", number(controls.height), [&] {
    // Only the first controls are kept; later calls are still recorded with their height but leave
    // the stored strip as it was.
    if (!plain_controls_) plain_controls_ = std::move(controls);
  });
}

std::optional<PlainControls> HeadlessWindow::plain_controls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return plain_controls_;
}

Result<bool> HeadlessWindow::is_maximized() {
  return query<bool>("is_maximized", [&] { return state_.maximized; });
}

Result<bool> HeadlessWindow::is_visible() {
  return query<bool>("is_visible", [&] { return state_.visible; });
}

Result<double> HeadlessWindow::scale_factor() {
  return query<double>("scale_factor", [&] { return state_.scale_factor; });
}

Result<PhysicalSize> HeadlessWindow::inner_size() {
  return query<PhysicalSize>("inner_size", [&] { return state_.inner; });
}

Result<PhysicalSize> HeadlessWindow::outer_size() {
  // Answers the same value as inner_size, read from state_.inner.
  return query<PhysicalSize>("outer_size", [&] { return state_.inner; });
}

Result<PhysicalPosition> HeadlessWindow::outer_position() {
  return query<PhysicalPosition>("outer_position", [&] { return state_.position; });
}

Status HeadlessWindow::set_outer_position(PhysicalPosition position) {
  // The Moved event follows only a successful move and carries an empty size.
  Status done = op("move", std::to_string(position.x) + "," + std::to_string(position.y),
                   [&] { state_.position = position; });
  if (done) raise_on_ui(WindowEvent::Kind::Moved, {}, position);
  return done;
}

Status HeadlessWindow::set_inner_size(PhysicalSize size) {
  // A zero width or height fails before reaching the UI thread, so nothing is recorded and no
  // Resized event is raised.
  if (size.width == 0 || size.height == 0) return Status::failure("invalid window size");
  Status done = op("inner_size", std::to_string(size.width) + "x" + std::to_string(size.height),
                   [&] { state_.inner = size; });
  if (done) raise_on_ui(WindowEvent::Kind::Resized, size, {});
  return done;
}

Result<bool> HeadlessWindow::is_minimized() {
  return query<bool>("is_minimized", [&] { return state_.minimized; });
}

Result<bool> HeadlessWindow::is_fullscreen() {
  return query<bool>("is_fullscreen", [&] { return state_.fullscreen; });
}

Status HeadlessWindow::set_fullscreen(bool fullscreen) {
  return op("fullscreen", fullscreen ? "true" : "false", [&] { state_.fullscreen = fullscreen; });
}

Result<bool> HeadlessWindow::is_page_fullscreen() {
  return query<bool>("is_page_fullscreen", [&] { return state_.page_fullscreen; });
}

Result<bool> HeadlessWindow::is_decorated() {
  return query<bool>("is_decorated", [&] { return state_.decorated; });
}

Status HeadlessWindow::set_decorated(bool decorated) {
  return op("decorated", decorated ? "true" : "false", [&] { state_.decorated = decorated; });
}

void HeadlessWindow::add_event_handler(WindowEventHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_.push_back(std::move(handler));
}

Result<std::shared_ptr<Webview>> HeadlessWindow::add_webview(WebviewSpec spec) {
  using R = Result<std::shared_ptr<Webview>>;
  // The owner is asked on the UI thread, and only while the window is open.
  Result<R> outcome = ui_.call_on_ui([&]() -> R {
    if (closed_) return R::failure("window not found");
    return owner_.add_webview(label_, std::move(spec));
  });
  if (!outcome) return R::failure(outcome.error());
  return *outcome;
}

void HeadlessWindow::deliver(WindowEvent& event) {
  // Copies the handlers under the lock and calls them without it, so a handler may add a handler
  // or query the window without deadlocking on mutex_.
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers = handlers_;
  }
  for (auto& handler : handlers) handler(event);
}

// The host-side setters change state only: they record nothing, raise no event and do not check
// closed_.
void HeadlessWindow::set_position(PhysicalPosition position) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.position = position;
}

void HeadlessWindow::set_page_fullscreen(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Page full screen also sets fullscreen, so is_fullscreen answers true while a page holds the
  // full screen.
  state_.fullscreen = on;
  state_.page_fullscreen = on;
}

void HeadlessWindow::set_inner(PhysicalSize size, std::optional<double> scale) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.inner = size;
  if (scale) state_.scale_factor = *scale;
}

WindowState HeadlessWindow::state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void HeadlessWindow::destroy() {
  // Setting closed_ first makes every later op, query and add_webview fail with "window not
  // found", even from a Destroyed handler.
  closed_ = true;
  WindowEvent destroyed;
  destroyed.kind = WindowEvent::Kind::Destroyed;
  deliver(destroyed);
  release_handlers();
  // The owner is told last, after the handlers were dropped.
  owner_.window_destroyed(label_);
}

void HeadlessWindow::release_handlers() {
  // The locals are declared before the lock, so they are destroyed after it is released, and the
  // handlers' and controls' destructors run outside mutex_.
  std::vector<WindowEventHandler> dropped;
  std::optional<PlainControls> controls;
  std::lock_guard<std::mutex> lock(mutex_);
  dropped.swap(handlers_);
  controls.swap(plain_controls_);
}

}  // namespace kelvo::platform::headless
