// gtk/window.cpp: the top-level window: creation, operations carried to the UI thread, and its events
// (size, scale, move, focus, close request, destruction) delivered to the handlers in order.
#include "platform/gtk/window.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "platform/gtk/activation.h"
#include "platform/gtk/webview.h"

// Last: Xlib's macros (Status, None) would shadow names in the headers above.
#include <gdk/gdkx.h>

namespace {
// Brings a window on X11 to the workspace in use and gives the X server's time now, the time of the
// user's request; elsewhere GDK_CURRENT_TIME.
guint32 to_current_workspace(GtkWidget* window) {
  GdkWindow* shown = gtk_widget_get_window(window);
  if (!shown || !GDK_IS_X11_WINDOW(shown)) return GDK_CURRENT_TIME;
  gdk_x11_window_move_to_current_desktop(shown);
  return gdk_x11_get_server_time(shown);
}
}  // namespace
#undef Status
#undef None

namespace kelvo::platform::gtk {

namespace {
constexpr const char* kClosedText = "window closed";
// A Wayland compositor places windows itself and tells a client nothing of where.
constexpr const char* kNoPositionText = "the display gives windows no position";
// How far into the window its resize edges reach, and how far along them from a corner the corner's
// resize reaches (logical pixels).
constexpr int kEdgeDepth = 5;
constexpr int kCornerLength = 16;
enum Side { kTop, kRight, kBottom, kLeft };
// The buttons of the toolkit's strip, in their order from the left.
enum PlainButton { kPlainMinimize, kPlainMaximize, kPlainClose };
// The theme's title bar, made as low as the bar it stands in for, its buttons as wide as the bar's.
constexpr const char* kPlainCss =
    "headerbar { min-height: 0; padding: 0 0 0 10px; border-radius: 0; }"
    "headerbar button.titlebutton { min-width: 40px; min-height: 0; padding: 0; margin: 0; border-radius: 0; "
    "}";
}  // namespace

GtkHostWindow::GtkHostWindow(WindowSite site, const WindowSpec& spec)
    : site_(std::move(site)), host_(*site_.webviews.host), label_(spec.label), spec_(spec) {}

GtkHostWindow::~GtkHostWindow() = default;

void GtkHostWindow::create() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, spec_.title.c_str());
  gtk_window_set_decorated(window, spec_.decorations);
  gtk_window_set_resizable(window, spec_.resizable);
  if (GdkPixbuf* icon = site_.program_icon()) gtk_window_set_icon(window, icon);
  gtk_window_set_default_size(window, static_cast<int>(std::lround(spec_.inner_size.width)),
                              static_cast<int>(std::lround(spec_.inner_size.height)));
  if (spec_.min_inner_size.width > 0 || spec_.min_inner_size.height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(spec_.min_inner_size.width));
    hints.min_height = static_cast<int>(std::lround(spec_.min_inner_size.height));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // A GtkLayout places its children where they are put and never asks the window to grow for them.
  layout_ = gtk_layout_new(nullptr, nullptr);
  GdkRGBA colour;
  if (!spec_.background.empty() && gdk_rgba_parse(&colour, spec_.background.c_str())) {
    // Painted by the window and its layout, so the first frame already has the colour.
    std::string css = "window, layout { background-color: " + spec_.background + "; }";
    g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
      for (GtkWidget* widget : {window_, layout_})
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
  }
  GtkWidget* overlay = gtk_overlay_new();
  overlay_ = overlay;
  gtk_container_add(GTK_CONTAINER(overlay), layout_);
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  gtk_widget_show(layout_);
  gtk_widget_show(overlay);
  add_resize_edges(overlay);
  last_scale_ = gtk_widget_get_scale_factor(window_);

  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "unrealize", G_CALLBACK(on_unrealize), this);
  if (spec_.visible) show_now();
}

void GtkHostWindow::add_resize_edges(GtkWidget* overlay) {
  for (int side = kTop; side <= kLeft; ++side) {
    // Without a window of its own an event box has an input-only one: it takes the pointer and draws
    // nothing over the view below.
    GtkWidget* edge = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(edge), FALSE);
    const bool across = side == kTop || side == kBottom;
    gtk_widget_set_size_request(edge, across ? -1 : kEdgeDepth, across ? kEdgeDepth : -1);
    gtk_widget_set_halign(edge, side == kLeft    ? GTK_ALIGN_START
                                : side == kRight ? GTK_ALIGN_END
                                                 : GTK_ALIGN_FILL);
    gtk_widget_set_valign(edge, side == kTop      ? GTK_ALIGN_START
                                : side == kBottom ? GTK_ALIGN_END
                                                  : GTK_ALIGN_FILL);
    gtk_widget_add_events(edge, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK);
    g_object_set_data(G_OBJECT(edge), "kelvo-side", GINT_TO_POINTER(side));
    g_signal_connect(edge, "button-press-event", G_CALLBACK(on_edge_press), this);
    g_signal_connect(edge, "motion-notify-event", G_CALLBACK(on_edge_motion), this);
    g_signal_connect(edge, "enter-notify-event", G_CALLBACK(on_edge_enter), this);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), edge);
    edges_[static_cast<std::size_t>(side)] = edge;
  }
  show_resize_edges();
}

void GtkHostWindow::show_resize_edges() {
  const bool wanted = spec_.resizable && !gtk_window_get_decorated(GTK_WINDOW(window_)) && !maximized_ &&
                      !fullscreen_ && !page_fullscreen_;
  for (GtkWidget* edge : edges_) {
    if (edge) gtk_widget_set_visible(edge, wanted);
  }
}

GdkWindowEdge GtkHostWindow::edge_at(GtkWidget* strip, double x, double y) {
  const int side = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(strip), "kelvo-side"));
  const double along = side == kTop || side == kBottom ? x : y;
  const double length = side == kTop || side == kBottom ? gtk_widget_get_allocated_width(strip)
                                                        : gtk_widget_get_allocated_height(strip);
  const bool at_start = along < kCornerLength, at_end = along >= length - kCornerLength;
  switch (side) {
    case kTop:
      return at_start ? GDK_WINDOW_EDGE_NORTH_WEST
             : at_end ? GDK_WINDOW_EDGE_NORTH_EAST
                      : GDK_WINDOW_EDGE_NORTH;
    case kBottom:
      return at_start ? GDK_WINDOW_EDGE_SOUTH_WEST
             : at_end ? GDK_WINDOW_EDGE_SOUTH_EAST
                      : GDK_WINDOW_EDGE_SOUTH;
    case kLeft:
      return at_start ? GDK_WINDOW_EDGE_NORTH_WEST
             : at_end ? GDK_WINDOW_EDGE_SOUTH_WEST
                      : GDK_WINDOW_EDGE_WEST;
    default:
      return at_start ? GDK_WINDOW_EDGE_NORTH_EAST
             : at_end ? GDK_WINDOW_EDGE_SOUTH_EAST
                      : GDK_WINDOW_EDGE_EAST;
  }
}

void GtkHostWindow::point_cursor(GdkWindow* at, GdkWindowEdge edge) {
  if (!at) return;
  ObjectRef<GdkCursor>& cursor = cursors_[static_cast<std::size_t>(edge)];
  if (!cursor) {
    static constexpr const char* kNames[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                             "e-resize",  "sw-resize", "s-resize",  "se-resize"};
    static constexpr GdkCursorType kShapes[] = {
        GDK_TOP_LEFT_CORNER, GDK_TOP_SIDE,           GDK_TOP_RIGHT_CORNER, GDK_LEFT_SIDE,
        GDK_RIGHT_SIDE,      GDK_BOTTOM_LEFT_CORNER, GDK_BOTTOM_SIDE,      GDK_BOTTOM_RIGHT_CORNER};
    GdkDisplay* display = gdk_window_get_display(at);
    cursor.reset(gdk_cursor_new_from_name(display, kNames[edge]));
    if (!cursor) cursor.reset(gdk_cursor_new_for_display(display, kShapes[edge]));
  }
  if (cursor && gdk_window_get_cursor(at) != cursor.get()) gdk_window_set_cursor(at, cursor.get());
}

gboolean GtkHostWindow::on_edge_press(GtkWidget* edge, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return TRUE;
  // The window manager resizes the window from here on, as from its own frame, and keeps to the window's
  // minimum size.
  gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), edge_at(edge, event->x, event->y),
                               static_cast<gint>(event->button),
                               static_cast<gint>(std::lround(event->x_root)),
                               static_cast<gint>(std::lround(event->y_root)), event->time);
  return TRUE;
}

gboolean GtkHostWindow::on_edge_motion(GtkWidget* edge, GdkEventMotion* event, gpointer data) {
  static_cast<GtkHostWindow*>(data)->point_cursor(event->window, edge_at(edge, event->x, event->y));
  return TRUE;
}

gboolean GtkHostWindow::on_edge_enter(GtkWidget* edge, GdkEventCrossing* event, gpointer data) {
  static_cast<GtkHostWindow*>(data)->point_cursor(event->window, edge_at(edge, event->x, event->y));
  return FALSE;
}

Status GtkHostWindow::on_ui(std::function<Status()> operation) {
  std::shared_ptr<GtkHostWindow> self = shared_from_this();
  return host_.run_on_ui([self, operation] {
    if (self->destroyed_) return Status::failure(kClosedText);
    return operation();
  });
}

template <class T>
Result<T> GtkHostWindow::query(std::function<T()> getter) {
  std::shared_ptr<GtkHostWindow> self = shared_from_this();
  Result<Result<T>> answer = host_.call_on_ui([self, getter]() -> Result<T> {
    if (self->destroyed_) return Result<T>::failure(kClosedText);
    return Result<T>(getter());
  });
  if (!answer) return Result<T>::failure(answer.error());
  return *answer;
}

int GtkHostWindow::scale_now() const {
  return std::max(1, gtk_widget_get_scale_factor(window_));
}

void GtkHostWindow::show_now() {
  if (gtk_widget_get_visible(window_)) return;
  if (hidden_size_) gtk_window_resize(GTK_WINDOW(window_), hidden_size_->first, hidden_size_->second);
  drawn_since_show_ = false;
  // GTK's Wayland backend maps a window shown again at the size the program last asked for, whatever
  // size it was given since; it keeps the one it is asked for once it has drawn.
  resize_after_draw_ = hidden_size_;
  gtk_widget_show(window_);
}

Status GtkHostWindow::show() {
  return on_ui([this] {
    show_now();
    return Status::success();
  });
}

Status GtkHostWindow::hide() {
  return on_ui([this] {
    if (gtk_widget_get_visible(window_) && !maximized_ && !fullscreen_ && !page_fullscreen_) {
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
      if (width > 0 && height > 0) hidden_size_ = std::make_pair(width, height);
    }
    gtk_widget_hide(window_);
    drawn_since_show_ = false;
    waiting_activation_.reset();
    return Status::success();
  });
}

Status GtkHostWindow::focus() {
  // A request the tray or a notification reported comes with the token the service gave just before.
  return activate(ActivationToken{take_activation_token(), {}});
}

Status GtkHostWindow::activate(const ActivationToken& token) {
  return on_ui([this, token] {
    if (on_wayland(window_)) {
      // A compositor raises a window, and brings a minimized one back, only for a token of the user's
      // request; without one the window asks for attention. The request names the window's surface,
      // which the compositor knows only once the window has drawn.
      show_now();
      std::string use = token.wayland.empty() ? token.x11 : token.wayland;
      if (drawn_since_show_) {
        (void)wayland_activate(window_, use);
      } else {
        waiting_activation_ = std::move(use);
        gtk_widget_queue_draw(window_);
      }
      return Status::success();
    }
    // Every call comes of something the user did elsewhere (a second start, the tray, a toast's click):
    // the window comes to the workspace in use, as of now. A window manager that prevents focus stealing
    // leaves a window on another workspace where it is when the program only asks to activate it, and
    // gtk_window_present would ask with the time of the program's own last input event. A start's id
    // also ends the desktop's launch feedback.
    if (!token.x11.empty()) gtk_window_set_startup_id(GTK_WINDOW(window_), token.x11.c_str());
    gtk_window_present_with_time(GTK_WINDOW(window_), to_current_workspace(window_));
    return Status::success();
  });
}

void GtkHostWindow::on_realize(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  if (!on_wayland(self->window_) || self->clock_) return;
  GdkWindow* shown = gtk_widget_get_window(self->window_);
  self->clock_ = shown ? gdk_window_get_frame_clock(shown) : nullptr;
  if (!self->clock_) return;
  g_object_ref(self->clock_);
  // Connected after GDK's own, which commits the frame: the activation follows the surface's content.
  self->after_paint_id_ = g_signal_connect(self->clock_, "after-paint", G_CALLBACK(on_after_paint), self);
}

void GtkHostWindow::on_unrealize(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  if (!self->clock_) return;
  g_signal_handler_disconnect(self->clock_, self->after_paint_id_);
  g_object_unref(self->clock_);
  self->clock_ = nullptr;
  self->after_paint_id_ = 0;
}

void GtkHostWindow::on_after_paint(GdkFrameClock*, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  if (!gtk_widget_get_mapped(self->window_)) return;
  self->drawn_since_show_ = true;
  if (self->resize_after_draw_) {
    gtk_window_resize(GTK_WINDOW(self->window_), self->resize_after_draw_->first,
                      self->resize_after_draw_->second);
    self->resize_after_draw_.reset();
  }
  if (!self->waiting_activation_) return;
  std::string token = std::move(*self->waiting_activation_);
  self->waiting_activation_.reset();
  (void)wayland_activate(self->window_, token);
}

Status GtkHostWindow::minimize() {
  return on_ui([this] {
    gtk_window_iconify(GTK_WINDOW(window_));
    return Status::success();
  });
}

Status GtkHostWindow::unminimize() {
  return on_ui([this] {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return Status::success();
  });
}

Status GtkHostWindow::maximize() {
  return on_ui([this] {
    gtk_window_maximize(GTK_WINDOW(window_));
    if (!gtk_widget_get_mapped(window_)) {
      maximized_ = true;  // shown maximized
      show_resize_edges();
    }
    return Status::success();
  });
}

Status GtkHostWindow::unmaximize() {
  return on_ui([this] {
    gtk_window_unmaximize(GTK_WINDOW(window_));
    if (!gtk_widget_get_mapped(window_)) {
      maximized_ = false;
      show_resize_edges();
    }
    return Status::success();
  });
}

Status GtkHostWindow::close() {
  return on_ui([this] {
    WindowEvent closing;
    closing.kind = WindowEvent::Kind::Closing;
    raise(closing);
    gtk_widget_destroy(window_);
    return Status::success();
  });
}

Status GtkHostWindow::show_plain_controls(PlainControls controls) {
  return on_ui([this, controls = std::move(controls)]() mutable {
    if (plain_) return Status::success();
    plain_controls_ = std::move(controls);
    make_plain_controls();
    return Status::success();
  });
}

void GtkHostWindow::make_plain_controls() {
  // An event box with a window of its own takes the presses beside the buttons, which move the window.
  plain_ = gtk_event_box_new();
  gtk_widget_add_events(plain_, GDK_BUTTON_PRESS_MASK);
  gtk_widget_set_valign(plain_, GTK_ALIGN_START);
  gtk_widget_set_halign(plain_, GTK_ALIGN_FILL);
  gtk_widget_set_size_request(plain_, -1, std::max(1, static_cast<int>(std::lround(plain_controls_.height))));
  g_signal_connect(plain_, "button-press-event", G_CALLBACK(on_plain_press), this);

  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), FALSE);
  GtkWidget* title = gtk_label_new(gtk_window_get_title(GTK_WINDOW(window_)));
  gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
  gtk_style_context_add_class(gtk_widget_get_style_context(title), "title");
  gtk_header_bar_pack_start(GTK_HEADER_BAR(bar), title);
  g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
  const bool styled = gtk_css_provider_load_from_data(provider, kPlainCss, -1, nullptr);
  const auto style = [&](GtkWidget* widget) {
    if (styled)
      gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  };
  style(bar);
  struct Made {
    PlainButton role;
    const char* icon;
    const char* tip;
  };
  // Packed at the end from the right: close, maximize, minimize.
  for (const Made& made : {Made{kPlainClose, "window-close-symbolic", "Kapat"},
                           Made{kPlainMaximize, "window-maximize-symbolic", "Büyüt"},
                           Made{kPlainMinimize, "window-minimize-symbolic", "Küçült"}}) {
    GtkWidget* button = gtk_button_new_from_icon_name(made.icon, GTK_ICON_SIZE_MENU);
    gtk_widget_set_tooltip_text(button, made.tip);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_valign(button, GTK_ALIGN_FILL);
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "titlebutton");
    style(button);
    g_object_set_data(G_OBJECT(button), "kelvo-control", GINT_TO_POINTER(made.role));
    g_signal_connect(button, "clicked", G_CALLBACK(on_plain_clicked), this);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), button);
    if (made.role == kPlainMaximize) plain_maximize_ = button;
  }
  gtk_container_add(GTK_CONTAINER(plain_), bar);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), plain_);
  // Below the resize edges, which keep the window's top edge.
  gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), plain_, 0);
  gtk_widget_show_all(plain_);
  label_plain_maximize();
}

void GtkHostWindow::label_plain_maximize() {
  if (!plain_maximize_) return;
  gtk_button_set_image(
      GTK_BUTTON(plain_maximize_),
      gtk_image_new_from_icon_name(maximized_ ? "window-restore-symbolic" : "window-maximize-symbolic",
                                   GTK_ICON_SIZE_MENU));
  gtk_widget_set_tooltip_text(plain_maximize_, maximized_ ? "Önceki boyut" : "Büyüt");
}

void GtkHostWindow::on_plain_clicked(GtkButton* button, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  // Copied: a handler may close the window, and this one with it.
  PlainControls controls = self->plain_controls_;
  switch (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "kelvo-control"))) {
    case kPlainMinimize:
      if (controls.on_minimize) controls.on_minimize();
      break;
    case kPlainMaximize:
      if (controls.on_toggle_maximize) controls.on_toggle_maximize();
      break;
    default:
      if (controls.on_close) controls.on_close();
  }
}

gboolean GtkHostWindow::on_plain_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (event->type == GDK_2BUTTON_PRESS) {
    PlainControls controls = self->plain_controls_;
    if (controls.on_toggle_maximize) controls.on_toggle_maximize();
    return TRUE;
  }
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  gtk_window_begin_move_drag(GTK_WINDOW(self->window_), static_cast<int>(event->button),
                             static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time);
  return TRUE;
}

Status GtkHostWindow::start_dragging() {
  return on_ui([this] {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return Status::failure("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return Status::success();
  });
}

Status GtkHostWindow::set_overlay_icon(const std::optional<Icon>& overlay, uint32_t count) {
  std::optional<Icon> image = overlay;
  Status set = on_ui([this, image] {
    if (shown_overlay_ && *shown_overlay_ == image) return Status::success();
    GdkPixbuf* plain = site_.program_icon();
    if (!plain) return Status::failure("the program's icon did not decode");
    shown_overlay_ = image;
    const bool usable = image && image->width > 0 && image->height > 0 &&
                        image->rgba.size() == std::size_t{image->width} * image->height * 4;
    if (!usable) {
      gtk_window_set_icon(GTK_WINDOW(window_), plain);
      return Status::success();
    }
    // The overlay covers the lower-right quarter of the icon, as a taskbar badge does.
    g_autoptr(GdkPixbuf) badged = gdk_pixbuf_copy(plain);
    g_autoptr(GBytes) bytes = g_bytes_new(image->rgba.data(), image->rgba.size());
    g_autoptr(GdkPixbuf) badge =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image->width),
                                  static_cast<int>(image->height), static_cast<int>(image->width * 4));
    const int side = gdk_pixbuf_get_width(badged), height = gdk_pixbuf_get_height(badged);
    const int size = std::min(side, height) / 2;
    const double scale_x = static_cast<double>(size) / image->width;
    const double scale_y = static_cast<double>(size) / image->height;
    gdk_pixbuf_composite(badge, badged, side - size, height - size, size, size, side - size, height - size,
                         scale_x, scale_y, GDK_INTERP_BILINEAR, 255);
    gtk_window_set_icon(GTK_WINDOW(window_), badged);
    return Status::success();
  });
  if (!set) return set;
  return host_.run_on_ui([this, count] {
    if (sent_count_ == count) return Status::success();
    Status sent = site_.send_launcher_count(count);
    if (sent) sent_count_ = count;
    return sent;
  });
}

Result<bool> GtkHostWindow::is_maximized() {
  return query<bool>([this] {
    if (!gtk_widget_get_mapped(window_)) return maximized_;
    return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window_)));
  });
}

Result<bool> GtkHostWindow::is_visible() {
  return query<bool>([this] { return static_cast<bool>(gtk_widget_get_visible(window_)); });
}

Result<double> GtkHostWindow::scale_factor() {
  return query<double>([this] { return static_cast<double>(scale_now()); });
}

Result<PhysicalSize> GtkHostWindow::inner_size() {
  return query<PhysicalSize>([this] {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    // Hidden, it has the size it comes back with (a Wayland compositor's window has none then).
    if (hidden_size_ && !gtk_widget_get_visible(window_)) std::tie(width, height) = *hidden_size_;
    int scale = scale_now();
    return PhysicalSize{static_cast<uint32_t>(std::max(0, width) * scale),
                        static_cast<uint32_t>(std::max(0, height) * scale)};
  });
}

Result<PhysicalSize> GtkHostWindow::outer_size() {
  return query<PhysicalSize>([this] {
    int scale = scale_now();
    GdkWindow* gdk = gtk_widget_get_window(window_);
    int width = 0, height = 0;
    if (gdk) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    }
    return PhysicalSize{static_cast<uint32_t>(std::max(0, width) * scale),
                        static_cast<uint32_t>(std::max(0, height) * scale)};
  });
}

void GtkHostWindow::add_event_handler(WindowEventHandler handler) {
  std::lock_guard<std::mutex> lock(handlers_mutex_);
  handlers_.push_back(std::move(handler));
}

Result<std::shared_ptr<Webview>> GtkHostWindow::add_webview(WebviewSpec spec) {
  using R = Result<std::shared_ptr<Webview>>;
  std::shared_ptr<GtkHostWindow> self = shared_from_this();
  Result<R> answer = host_.call_on_ui([self, &spec]() -> R {
    if (self->destroyed_) return R::failure(kClosedText);
    if (self->site_.has_webview(spec.label))
      return R::failure("a webview with the label `" + spec.label + "` already exists");
    auto webview = std::make_shared<GtkHostWebview>(self->site_.webviews, self->label_, std::move(spec));
    self->site_.add_webview(webview);
    Status created = webview->create(self);
    if (!created) {
      self->site_.webviews.webview_gone(webview->label());
      return R::failure(created.error());
    }
    return std::shared_ptr<Webview>(webview);
  });
  if (!answer) return R::failure(answer.error());
  return *answer;
}

Result<PhysicalPosition> GtkHostWindow::outer_position() {
  using R = Result<PhysicalPosition>;
  Result<bool> placed = query<bool>([this] { return !on_wayland(window_); });
  if (!placed) return R::failure(placed.error());
  if (!*placed) return R::failure(kNoPositionText);
  return query<PhysicalPosition>([this] {
    int x = 0, y = 0;
    // A window off the screen (hidden to the tray) has no frame there: GTK would answer the place it
    // last asked for itself, not the one the user moved the window to. It is where it was last seen,
    // which is also where it comes back when shown.
    if (have_position_ && !gtk_widget_get_mapped(window_)) {
      x = last_x_;
      y = last_y_;
    } else {
      gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    }
    int scale = scale_now();
    return PhysicalPosition{x * scale, y * scale};
  });
}

Status GtkHostWindow::set_outer_position(PhysicalPosition position) {
  return on_ui([this, position] {
    if (on_wayland(window_)) return Status::failure(kNoPositionText);
    int scale = scale_now();
    gtk_window_move(GTK_WINDOW(window_), position.x / scale, position.y / scale);
    return Status::success();
  });
}

Status GtkHostWindow::set_inner_size(PhysicalSize size) {
  return on_ui([this, size] {
    int scale = scale_now();
    int width = static_cast<int>(size.width / static_cast<uint32_t>(scale));
    int height = static_cast<int>(size.height / static_cast<uint32_t>(scale));
    if (width <= 0 || height <= 0) return Status::failure("invalid window size");
    hidden_size_.reset();
    resize_after_draw_.reset();
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    return Status::success();
  });
}

Result<bool> GtkHostWindow::is_minimized() {
  return query<bool>([this] { return minimized_; });
}

Result<bool> GtkHostWindow::is_fullscreen() {
  return query<bool>([this] { return fullscreen_ || page_fullscreen_; });
}

Result<bool> GtkHostWindow::is_page_fullscreen() {
  return query<bool>([this] { return page_fullscreen_; });
}

void GtkHostWindow::page_fullscreen(bool on) {
  // A page that lets go leaves the window full screen until the window system says it no longer is.
  if (on || !fullscreen_) page_fullscreen_ = on;
  show_resize_edges();
}

Status GtkHostWindow::set_fullscreen(bool fullscreen) {
  return on_ui([this, fullscreen] {
    if (fullscreen)
      gtk_window_fullscreen(GTK_WINDOW(window_));
    else
      gtk_window_unfullscreen(GTK_WINDOW(window_));
    return Status::success();
  });
}

Result<bool> GtkHostWindow::is_decorated() {
  return query<bool>([this] { return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(window_))); });
}

Status GtkHostWindow::set_decorated(bool decorated) {
  return on_ui([this, decorated] {
    gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
    show_resize_edges();
    return Status::success();
  });
}

void GtkHostWindow::raise(WindowEvent& event) {
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    handlers = handlers_;
  }
  for (auto& handler : handlers) handler(event);
}

gboolean GtkHostWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  int scale = self->scale_now();
  if (event->width != self->last_width_ || event->height != self->last_height_) {
    self->last_width_ = event->width;
    self->last_height_ = event->height;
    WindowEvent resized;
    resized.kind = WindowEvent::Kind::Resized;
    resized.size = {static_cast<uint32_t>(event->width * scale),
                    static_cast<uint32_t>(event->height * scale)};
    self->raise(resized);
  }
  // Off the screen (hidden to the tray) GTK reports the place it last asked for, not one on the screen;
  // a Wayland compositor tells none (GTK reports 0,0).
  if (!gtk_widget_get_mapped(self->window_) || on_wayland(self->window_)) return FALSE;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(self->window_), &x, &y);
  if (!self->have_position_ || x != self->last_x_ || y != self->last_y_) {
    self->have_position_ = true;
    self->last_x_ = x;
    self->last_y_ = y;
    WindowEvent moved;
    moved.kind = WindowEvent::Kind::Moved;
    moved.position = {x * scale, y * scale};
    self->raise(moved);
  }
  return FALSE;
}

gboolean GtkHostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  WindowEvent request;
  request.kind = WindowEvent::Kind::CloseRequested;
  self->raise(request);
  return request.close_prevented ? TRUE : FALSE;  // FALSE: GTK destroys the window
}

gboolean GtkHostWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEvent focused;
  focused.kind = WindowEvent::Kind::Focused;
  focused.focused = true;
  static_cast<GtkHostWindow*>(data)->raise(focused);
  return FALSE;
}

gboolean GtkHostWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEvent focused;
  focused.kind = WindowEvent::Kind::Focused;
  focused.focused = false;
  static_cast<GtkHostWindow*>(data)->raise(focused);
  return FALSE;
}

gboolean GtkHostWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  if (event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) return FALSE;
  self->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) && !self->fullscreen_)
    self->page_fullscreen_ = false;
  self->show_resize_edges();
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) self->label_plain_maximize();
  return FALSE;
}

void GtkHostWindow::on_scale(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  int scale = self->scale_now();
  if (scale == self->last_scale_) return;
  self->last_scale_ = scale;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(self->window_), &width, &height);
  WindowEvent changed;
  changed.kind = WindowEvent::Kind::ScaleFactorChanged;
  changed.scale_factor = scale;
  changed.size = {static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
  self->raise(changed);
}

void GtkHostWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  if (self->destroyed_) return;
  std::shared_ptr<GtkHostWindow> keep = self->shared_from_this();  // the registry lets go below
  self->destroyed_ = true;
  on_unrealize(nullptr, self);
  for (ObjectRef<GdkCursor>& cursor : self->cursors_) cursor.reset();
  self->plain_controls_ = {};
  self->plain_ = self->plain_maximize_ = nullptr;
  WindowEvent destroyed;
  destroyed.kind = WindowEvent::Kind::Destroyed;
  self->raise(destroyed);
  self->site_.window_gone(self->label_);
}

}  // namespace kelvo::platform::gtk
