// headless/window.h: a headless window: its state, its operations and the events it delivers.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/recording.h"
#include "platform/host.h"
#include "platform/window.h"

namespace kelvo::platform::headless {

// A window's state as the host keeps it.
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

// What a headless window asks of the host that made it (UI thread).
class WindowOwner {
 public:
  // Makes a webview in the window and holds it, or says why not.
  virtual Result<std::shared_ptr<Webview>> add_webview(const std::string& window_label, WebviewSpec spec) = 0;
  // The window is gone (closed by the core or by the window system): the host lets it and its webviews go.
  virtual void window_destroyed(const std::string& label) = 0;

 protected:
  ~WindowOwner() = default;
};

// Operations run on the UI thread (the host's hop), fail when a test says so ("window.<name>") and are
// recorded ("window.<name> <label> <detail>").
class HeadlessWindow final : public Window {
 public:
  // ui: the host whose UI thread runs every operation; scale_factor: the window's at creation.
  HeadlessWindow(Host& ui, Recording& recording, WindowOwner& owner, const WindowSpec& spec,
                 double scale_factor);

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status activate(const ActivationToken& token) override;
  Status minimize() override;
  Status unminimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status start_dragging() override;
  Status set_overlay_icon(const std::optional<Icon>& overlay, uint32_t count) override;
  Status close() override;
  Result<bool> is_maximized() override;
  Result<bool> is_visible() override;
  Result<double> scale_factor() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalPosition> outer_position() override;
  // The window system reports the move and the new size as events, as a real one does.
  Status set_outer_position(PhysicalPosition position) override;
  Status set_inner_size(PhysicalSize size) override;
  Result<bool> is_minimized() override;
  Result<bool> is_fullscreen() override;
  Status set_fullscreen(bool fullscreen) override;
  Result<bool> is_page_fullscreen() override;
  Result<bool> is_decorated() override;
  Status set_decorated(bool decorated) override;
  Status show_plain_controls(PlainControls controls) override;
  void add_event_handler(WindowEventHandler handler) override;
  Result<std::shared_ptr<Webview>> add_webview(WebviewSpec spec) override;

  // For the host (UI thread).
  void deliver(WindowEvent& event);
  void set_position(PhysicalPosition position);
  void set_page_fullscreen(bool on);
  void set_inner(PhysicalSize size, std::optional<double> scale);
  WindowState state();
  // The toolkit's strip of window buttons, once shown.
  std::optional<PlainControls> plain_controls();
  bool closed() const { return closed_; }
  // Marks the window closed, delivers Destroyed, drops the handlers and tells the owner.
  void destroy();
  void release_handlers();

 private:
  template <class Change>
  Status op(const char* name, Change change);
  template <class Change>
  Status op(const char* name, const std::string& detail, Change change);
  void raise_on_ui(WindowEvent::Kind kind, PhysicalSize size, PhysicalPosition position);
  template <class T, class Get>
  Result<T> query(const char* name, Get get);

  Host& ui_;
  Recording& recording_;
  WindowOwner& owner_;
  std::string label_;
  std::mutex mutex_;
  WindowState state_;
  std::vector<WindowEventHandler> handlers_;
  std::optional<PlainControls> plain_controls_;
  bool closed_ = false;  // UI thread only
};

}  // namespace kelvo::platform::headless
