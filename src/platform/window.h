// window.h: a top-level window, what it is created with, and its events.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/activation.h"
#include "platform/geometry.h"
#include "platform/icon.h"
#include "platform/result.h"
#include "platform/webview.h"

namespace kelvo::platform {

struct WindowSpec {
  std::string label;
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  std::string background;  // "#rrggbb" where no view draws, from the first paint on; empty: the toolkit's
};

// One event of a window, delivered on the UI thread to every handler in the order they were added.
struct WindowEvent {
  // Closing: the program closes the window (close()); it is still as it was, and goes right after.
  enum class Kind { Resized, ScaleFactorChanged, CloseRequested, Closing, Moved, Focused, Destroyed };
  Kind kind = Kind::Resized;
  PhysicalSize size;          // Resized, ScaleFactorChanged: the new physical inner size
  double scale_factor = 1.0;  // ScaleFactorChanged: the new scale factor
  PhysicalPosition position;  // Moved: the new frame position
  bool focused = false;       // Focused
  // CloseRequested: keeps the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};
using WindowEventHandler = std::function<void(WindowEvent& event)>;

// A strip of the toolkit's own window buttons along the window's top, over its views: what the window keeps
// when the page that draws its controls cannot be shown. A press on it beside the buttons moves the
// window. The handlers run on the UI thread.
struct PlainControls {
  double height = 0;  // logical pixels
  std::function<void()> on_minimize;
  std::function<void()> on_toggle_maximize;
  std::function<void()> on_close;
};

// A top-level window. Like webview operations, these may be called from any thread.
// The scale factor is a positive number (an integer on some window systems); logical = physical / scale.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  // focus() with the desktop's token for the user's request that asks for it (a second start's): a
  // compositor that raises windows only with one needs it. An empty token is as none.
  virtual Status activate(const ActivationToken& token) = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  // Closes the window: a Closing event, no close request; with its last window gone the event loop ends.
  virtual Status close() = 0;
  virtual Status start_dragging() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  // The badge of the window's taskbar entry: the image drawn over the window's icon (none clears it) and
  // the count that docks and task managers show beside it (0 shows none).
  virtual Status set_overlay_icon(const std::optional<Icon>& overlay, uint32_t count) = 0;
  // The frame's top-left corner in physical pixels, in virtual-screen coordinates.
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Status set_outer_position(PhysicalPosition position) = 0;
  // An inner size of 0 in either direction is refused.
  virtual Status set_inner_size(PhysicalSize size) = 0;
  virtual Result<bool> is_minimized() = 0;
  // Full screen for any reason: the window's own or a page's (see below).
  virtual Result<bool> is_fullscreen() = 0;
  virtual Status set_fullscreen(bool fullscreen) = 0;
  // Full screen because a page shown in it asked for it (a video, say): the engine made it so and ends
  // it when the page lets go, so it is no state of the window's own.
  virtual Result<bool> is_page_fullscreen() = 0;
  // Whether the window has the system's frame.
  virtual Result<bool> is_decorated() = 0;
  virtual Status set_decorated(bool decorated) = 0;
  // Shows the toolkit's strip of window buttons (once; a second call changes nothing).
  virtual Status show_plain_controls(PlainControls controls) = 0;
  // Adds a handler that lives as long as the window.
  virtual void add_event_handler(WindowEventHandler handler) = 0;
  // Creates a child webview at a logical position and size.
  virtual Result<std::shared_ptr<Webview>> add_webview(WebviewSpec spec) = 0;
};

}  // namespace kelvo::platform
