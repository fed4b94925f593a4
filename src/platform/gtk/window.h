// gtk/window.h: a top-level GtkWindow whose client area is a GtkLayout holding the child webviews at
// logical positions, under the resize edges of a window without frame. Every operation runs on the UI
// thread (carried there from other threads).
#pragma once
#include <gtk/gtk.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/owned.h"
#include "platform/gtk/webview.h"
#include "platform/host.h"
#include "platform/window.h"

namespace kelvo::platform::gtk {

// What a window takes from the host that makes it, filled by the host; the hooks run on the UI thread.
struct WindowSite {
  WebviewSite webviews;  // what the window's webviews are made with; its host is the window's too
  // The program's icon for its windows (owned by the host; nullptr when it does not decode).
  std::function<GdkPixbuf*()> program_icon;
  // Sends the unread count to docks and task managers as the launcher entry (0 hides it).
  std::function<Status(uint32_t count)> send_launcher_count;
  // The host's registry of webviews: whether a label is taken, and a new webview added.
  std::function<bool(std::string_view label)> has_webview;
  std::function<void(std::shared_ptr<GtkHostWebview> webview)> add_webview;
  // The window is gone: the host's registry lets it go (the last one's end ends the loop).
  std::function<void(const std::string& label)> window_gone;
};

class GtkHostWindow final : public Window,
                            public WebviewParent,
                            public std::enable_shared_from_this<GtkHostWindow> {
 public:
  GtkHostWindow(WindowSite site, const WindowSpec& spec);
  ~GtkHostWindow() override;
  // Builds the widgets (UI thread).
  void create();

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status activate(const ActivationToken& token) override;
  Status minimize() override;
  Status unminimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status close() override;
  Status start_dragging() override;
  Status set_overlay_icon(const std::optional<Icon>& overlay, uint32_t count) override;
  Result<bool> is_maximized() override;
  Result<bool> is_visible() override;
  Result<double> scale_factor() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalPosition> outer_position() override;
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

  // UI thread only.
  GtkWidget* widget() const { return window_; }
  GtkWidget* layout() const override { return layout_; }
  // A page in one of the window's views enters or leaves full screen; the engine then makes the window
  // full screen or ends it.
  void page_fullscreen(bool on) override;

 private:
  // Runs the operation on the UI thread; a destroyed window answers with an error.
  Status on_ui(std::function<Status()> operation);
  template <class T>
  Result<T> query(std::function<T()> getter);
  void raise(WindowEvent& event);
  int scale_now() const;

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_unrealize(GtkWidget*, gpointer self);
  static void on_after_paint(GdkFrameClock*, gpointer self);
  // Shows the window, with the size it had when it was hidden (a Wayland compositor forgets it).
  void show_now();

  // The resize edges: input-only strips along the four sides, over the views, shown while the window has
  // no frame of the window system's and is neither maximized nor full screen.
  void add_resize_edges(GtkWidget* overlay);
  void show_resize_edges();
  static gboolean on_edge_press(GtkWidget* edge, GdkEventButton* event, gpointer self);
  static gboolean on_edge_motion(GtkWidget* edge, GdkEventMotion* event, gpointer self);
  static gboolean on_edge_enter(GtkWidget* edge, GdkEventCrossing* event, gpointer self);
  // The edge or corner of the window a point of a side's strip stands for.
  static GdkWindowEdge edge_at(GtkWidget* strip, double x, double y);
  void point_cursor(GdkWindow* at, GdkWindowEdge edge);

  // The toolkit's strip of window buttons, over the views along the top.
  void make_plain_controls();
  void label_plain_maximize();
  static void on_plain_clicked(GtkButton* button, gpointer self);
  static gboolean on_plain_press(GtkWidget*, GdkEventButton* event, gpointer self);

  WindowSite site_;
  Host& host_;
  std::string label_;
  WindowSpec spec_;
  GtkWidget* window_ = nullptr;
  GtkWidget* layout_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  std::array<GtkWidget*, 4> edges_{};  // top, right, bottom, left
  // The toolkit's strip of window buttons, once shown, its maximize button and what its buttons do.
  GtkWidget* plain_ = nullptr;
  GtkWidget* plain_maximize_ = nullptr;
  PlainControls plain_controls_;
  std::array<ObjectRef<GdkCursor>, 8> cursors_;  // by GdkWindowEdge, made when first pointed at
  std::atomic<bool> destroyed_{false};
  // The window's state as it last showed on the screen: a window hidden to the tray is withdrawn, and
  // the window manager drops its state then (it gives it back when the window is shown again).
  bool minimized_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;
  // Set when a page asks, before the window is full screen, so the sizes it has on its way there are
  // already taken as the monitor's; cleared when the window's full screen ends.
  bool page_fullscreen_ = false;
  int last_width_ = -1, last_height_ = -1, last_x_ = 0, last_y_ = 0;
  bool have_position_ = false;
  // The size the window had when it was last hidden (not maximized, not full screen), given again when
  // it is shown; cleared when the program sets a size.
  std::optional<std::pair<int, int>> hidden_size_;
  std::optional<std::pair<int, int>> resize_after_draw_;  // Wayland: given again once shown and drawn
  // Wayland: whether the window has drawn since it was last shown (the compositor has mapped it), and the
  // activation waiting for that; the frame clock's handler, connected while the window is realized.
  bool drawn_since_show_ = false;
  std::optional<std::string> waiting_activation_;
  GdkFrameClock* clock_ = nullptr;
  gulong after_paint_id_ = 0;
  int last_scale_ = 1;
  // What the window's icon and the launcher entry were last told (UI thread): a count that changes often
  // mostly keeps its badge picture ("9+"), which is not drawn and sent to the window system again.
  std::optional<std::optional<Icon>> shown_overlay_;
  std::optional<uint32_t> sent_count_;
  std::mutex handlers_mutex_;
  std::vector<WindowEventHandler> handlers_;
};

}  // namespace kelvo::platform::gtk
