// gtk/tray.cpp: the StatusNotifierItem object (properties, Activate and the other methods, change
// signals), its D-Bus menu (libdbusmenu-glib), the registration with the watcher and its restarts, and the
// GtkStatusIcon with a GtkMenu used where no watcher runs but an X11 system tray does.
#include "platform/gtk/tray.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "platform/gtk/activation.h"
#include "platform/gtk/owned.h"
#include "platform/host.h"

// Last: Xlib's macros (Status, None) would shadow names in the headers above.
#include <gdk/gdkx.h>

namespace {
// True when a system tray owns the X screen's tray selection.
bool x11_tray_present() {
  // Without a default display, or on a non-X11 display such as Wayland, there is no X tray to ask,
  // so the answer is false.
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // Each X screen has its own tray selection, named by the screen number: on screen 0 this asks
  // for "_NET_SYSTEM_TRAY_S0". A tray exists exactly when some client owns that selection.
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(xdisplay));
  Atom atom = gdk_x11_get_xatom_by_name_for_display(display, name.c_str());
  return XGetSelectionOwner(xdisplay, atom) != None;
}
}  // namespace

#undef Status
#undef None

namespace kelvo::platform::gtk {

namespace {

// The item and its menu are exported at these fixed object paths on the shared session connection.
// The Menu property hands kMenuPath to the panel, and the EventGroup filter matches calls on it.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The failure text of show() when neither the StatusNotifierItem path nor the X11 tray fallback
// can be used.
constexpr const char* kNoAreaText =
    "no notification area: no StatusNotifierWatcher on the session bus and no X11 system tray";
// Applies to the synchronous RequestName and GetNameOwner calls and to the asynchronous watcher
// registration, so a stuck bus peer delays show() by at most this long per call.
constexpr int kCallTimeoutMs = 2000;
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The most events of one EventGroup call that reach the menu: a panel sends one or two at a time.
constexpr gsize kMaxGroupEvents = 8;

// Introspection data for g_dbus_connection_register_object. The node holds the single item
// interface, which is why export_item takes interfaces[0]. Every property is read-only, and the
// signals carry no arguments except NewStatus.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// An icon is usable only when its byte count matches 4 bytes per pixel. For example, 16×16 needs
// exactly 1024 bytes. pixmaps, fitting and pixbuf_of all skip any size that fails this check.
bool well_formed(const Icon& icon) {
  return icon.width > 0 && icon.height > 0 && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4;
}

// The icon as the item's pixmap list, one entry a size: width, height and ARGB32 pixels in network byte
// order. The panel draws the size that fits it.
GVariant* pixmaps(const std::vector<Icon>& sizes) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const Icon& icon : sizes) {
    if (!well_formed(icon)) continue;
    // Each pixel's bytes move from R,G,B,A to A,R,G,B. For example, 10,20,30,255 becomes
    // 255,10,20,30, which is big-endian ARGB32.
    std::vector<uint8_t> argb(icon.rgba.size());
    for (std::size_t i = 0; i < argb.size(); i += 4) {
      argb[i] = icon.rgba[i + 3];
      argb[i + 1] = icon.rgba[i];
      argb[i + 2] = icon.rgba[i + 1];
      argb[i + 3] = icon.rgba[i + 2];
    }
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon.width),
                          static_cast<gint32>(icon.height),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  // With no usable sizes, the result is an empty a(iiay) array rather than nullptr, so the
  // property getters can always return it.
  return g_variant_builder_end(&builder);
}

// Of the sizes, the smallest at least `side` pixels high, else the largest (nullptr when there is none).
const Icon* fitting(const std::vector<Icon>& sizes, int side) {
  const Icon* fits = nullptr;
  const Icon* largest = nullptr;
  for (const Icon& icon : sizes) {
    if (!well_formed(icon)) continue;
    // Example: with sizes 16, 32 and 64 high, side 24 picks 32, and side 100 picks 64, the
    // largest. Side 0, as before the tray reports a size, picks 16.
    const int height = static_cast<int>(icon.height);
    if (!largest || icon.height > largest->height) largest = &icon;
    if (height >= side && (!fits || icon.height < fits->height)) fits = &icon;
  }
  return fits ? fits : largest;
}

// A copy of the icon as a pixbuf (nullptr without one).
GdkPixbuf* pixbuf_of(const Icon* icon) {
  if (!icon || !well_formed(*icon)) return nullptr;
  // The pixbuf keeps its own reference to these bytes, so releasing the local reference at scope
  // end leaves the picture intact. The rowstride is width × 4 with alpha on, matching the RGBA
  // layout that well_formed checks.
  g_autoptr(GBytes) bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  return gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                   static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
}

// Any program of the session can call the menu: an EventGroup of thousands of "clicked" events would
// choose items thousands of times. A longer group goes on with its first kMaxGroupEvents events only.
// Runs on the bus's own thread, before the message is dispatched.
GDBusMessage* bound_event_groups(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  // Every message passes through this filter. Outgoing traffic, replies and signals are handed
  // back untouched, as are calls to any other member or path.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  const char* interface = g_dbus_message_get_interface(message);
  // A D-Bus call may omit its interface. Only a call that names a different interface is let
  // through unchanged, so an interface-less EventGroup is still bounded.
  if (!member || !path || std::string_view(member) != "EventGroup" || std::string_view(path) != kMenuPath ||
      (interface && std::string_view(interface) != kMenuInterface))
    return message;
  GVariant* body = g_dbus_message_get_body(message);
  // The type check guarantees that child 0 exists and is an array before it is indexed below.
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(a(isvu))"))) return message;
  g_autoptr(GVariant) events = g_variant_get_child_value(body, 0);
  // Example: a group of 20 events leaves with events 0 to 7 only, while one of 8 or fewer passes
  // through as it came.
  if (g_variant_n_children(events) <= kMaxGroupEvents) return message;
  GVariantBuilder kept;
  g_variant_builder_init(&kept, G_VARIANT_TYPE("a(isvu)"));
  for (gsize i = 0; i < kMaxGroupEvents; ++i) {
    g_autoptr(GVariant) event = g_variant_get_child_value(events, i);
    g_variant_builder_add_value(&kept, event);
  }
  g_autoptr(GVariant) shortened =
      g_variant_ref_sink(g_variant_new("(@a(isvu))", g_variant_builder_end(&kept)));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusMessage) original = message;  // the filter owns the message it is given
  // The received message is locked and its body cannot be replaced, so a copy carries the
  // shortened body. Taking the original into a g_autoptr releases the reference the filter was
  // given, since the copy is returned in its place.
  g_autoptr(GDBusMessage) copy = g_dbus_message_copy(original, &error);
  if (!copy) return nullptr;  // dropped: the caller gets no answer
  g_dbus_message_set_body(copy, shortened);
  return g_steal_pointer(&copy);
}

// The menu of the X11 tray icon, which its holder keeps sunk: taken down, then let go.
void destroy_widget(GtkWidget* widget) {
  // Destroying the menu detaches and frees its items. The unref then drops the reference taken
  // when the menu was sunk.
  gtk_widget_destroy(widget);
  g_object_unref(widget);
}

// A D-Bus menu label shows "_" as a mnemonic mark; a literal one is doubled.
std::string menu_label(const std::string& text) {
  // Example: "Save_as" becomes "Save__as", which the D-Bus menu shows as "Save_as" with no
  // mnemonic.
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace

// The state shared by both presentations. The model (icon, tooltip, items, handlers) is the source
// from which the D-Bus menu and the GtkMenu are each rebuilt, and the bus and X11 parts are filled
// in lazily by export_item and dock.
struct GtkTray::Impl {
  explicit Impl(Host& host) : host(host) {}
  ~Impl();

  Host& host;
  std::vector<Icon> icon;  // the picture at each size
  std::string tooltip;
  std::vector<TrayMenuItem> items;
  IconHandler on_icon;
  MenuHandler on_menu;
  // Atomic because is_shown reads it directly, while the UI thread writes it in register_with,
  // dock and the watcher callbacks.
  std::atomic<bool> shown{false};
  // Remains true after a failed show(), so a watcher that appears later still triggers
  // registration through on_watcher.
  bool wanted = false;  // show() was asked for

  // The StatusNotifierItem.
  ObjectRef<GDBusConnection> bus;
  Owned<GDBusNodeInfo, g_dbus_node_info_unref> node;
  guint object_id = 0;
  guint watch_id = 0;
  guint filter_id = 0;
  std::string service;        // the name the item is registered under
  std::string watcher_owner;  // the watcher's unique name it is registered with
  ObjectRef<DbusmenuServer> menu_server;
  // Maps a check item's id to its D-Bus entry so flip can update the mark. With duplicate ids only
  // the entry built last is kept, and the map is cleared on every rebuild because those entries
  // are replaced.
  std::map<std::string, DbusmenuMenuitem*> dbus_checks;

  // The X11 system-tray icon.
  ObjectRef<GtkStatusIcon> status_icon;
  Owned<GtkWidget, destroy_widget> gtk_menu;  // sunk
  // Same role for the GtkMenu's check items. These pointers belong to the current gtk_menu, which
  // is why rebuild_gtk_menu clears them first.
  std::map<std::string, GtkCheckMenuItem*> gtk_checks;

  void raise(const TrayIconEvent& event) {
    // Calling a copy keeps the std::function alive even if the handler replaces on_icon while it
    // runs.
    IconHandler handler = on_icon;  // a handler may replace itself
    if (handler) handler(event);
  }
  void chosen(const std::string& id) {
    MenuHandler handler = on_menu;
    if (handler) handler(id);
  }
  // A check item was clicked: its mark flips in both menus before the choice is reported.
  void flip(const std::string& id, bool now_checked) {
    // The model is updated first, so a later set_menu rebuild shows the new mark. Every check item
    // with that id is set, including items inside submenus.
    for (TrayMenuItem* item : find_all(items, id))
      if (item->kind == TrayMenuItem::Kind::Check) item->checked = now_checked;
    if (auto found = dbus_checks.find(id); found != dbus_checks.end())
      dbusmenu_menuitem_property_set_int(
          found->second, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
          now_checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    if (auto found = gtk_checks.find(id); found != gtk_checks.end()) {
      // Skips setting a mark that already matches, as when the flip came from the GTK item's own
      // activation.
      if (gtk_check_menu_item_get_active(found->second) != now_checked)
        gtk_check_menu_item_set_active(found->second, now_checked);
    }
  }
  static std::vector<TrayMenuItem*> find_all(std::vector<TrayMenuItem>& list, const std::string& id) {
    std::vector<TrayMenuItem*> out;
    for (TrayMenuItem& item : list) {
      // An empty id never matches, so id-less items are never found, but the search still descends
      // into their children.
      if (item.id == id && !id.empty()) out.push_back(&item);
      for (TrayMenuItem* child : find_all(item.children, id)) out.push_back(child);
    }
    return out;
  }

  void emit(const char* signal) {
    // Before export_item has registered the object there is no one to notify, so changes are only
    // stored. get_property serves the current values once the item is exported.
    if (!bus || !object_id) return;
    g_dbus_connection_emit_signal(bus.get(), nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }

  // --- D-Bus menu ---------------------------------------------------------------------------------------
  ObjectRef<DbusmenuMenuitem> dbus_item(const TrayMenuItem& item) {
    // Separators and submenu headers get no id and no activation handler, so they never report a
    // choice.
    ObjectRef<DbusmenuMenuitem> made(dbusmenu_menuitem_new());
    DbusmenuMenuitem* entry = made.get();
    switch (item.kind) {
      case TrayMenuItem::Kind::Separator:
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
        return made;
      case TrayMenuItem::Kind::Submenu:
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(item.text).c_str());
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        for (const TrayMenuItem& child : item.children)
          dbusmenu_menuitem_child_append(entry, dbus_item(child).get());
        return made;
      case TrayMenuItem::Kind::Check:
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(
            entry, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
            item.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        // The check case falls through so it also gets the label, the id data and the activation
        // handler that plain items receive.
        dbus_checks[item.id] = entry;
        [[fallthrough]];
      case TrayMenuItem::Kind::Item:
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(item.text).c_str());
        g_object_set_data_full(G_OBJECT(entry), "kelvo-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_dbus_activated), this);
        return made;
    }
    return made;
  }
  static void on_dbus_activated(DbusmenuMenuitem* entry, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The id travels with the entry as object data, freed along with it, so the handler needs no
    // lookup table.
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "kelvo-id"));
    if (!id) return;
    const char* toggle = dbusmenu_menuitem_property_get(entry, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE);
    if (toggle && std::string_view(toggle) == DBUSMENU_MENUITEM_TOGGLE_CHECK) {
      // The state read is the mark before the click: an entry marked checked flips to unchecked
      // and the reverse. Because the D-Bus menu does not flip the mark by itself, flip does it
      // here before the choice is reported.
      const int state = dbusmenu_menuitem_property_get_int(entry, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE);
      self->flip(id, state != DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED);
    }
    self->chosen(id);
  }
  void rebuild_dbus_menu() {
    // Returns early until export_item creates the server. export_item then calls this itself, so
    // items set earlier still appear.
    if (!menu_server) return;
    dbus_checks.clear();
    // A fresh root replaces the whole tree in one step. The server publishes the new layout to the
    // panel.
    ObjectRef<DbusmenuMenuitem> root(dbusmenu_menuitem_new());
    for (const TrayMenuItem& item : items) dbusmenu_menuitem_child_append(root.get(), dbus_item(item).get());
    dbusmenu_server_set_root(menu_server.get(), root.get());
  }

  // --- GtkMenu
  // ----------------------------------------------------------------------------------------------
  GtkWidget* gtk_item(const TrayMenuItem& item) {
    GtkWidget* entry = nullptr;
    switch (item.kind) {
      case TrayMenuItem::Kind::Separator:
        return gtk_separator_menu_item_new();
      case TrayMenuItem::Kind::Submenu: {
        // Plain GTK labels do not parse mnemonics, so the text is used as given, unlike the D-Bus
        // labels passed through menu_label.
        entry = gtk_menu_item_new_with_label(item.text.c_str());
        GtkWidget* submenu = gtk_menu_new();
        for (const TrayMenuItem& child : item.children)
          gtk_menu_shell_append(GTK_MENU_SHELL(submenu), gtk_item(child));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), submenu);
        return entry;
      }
      case TrayMenuItem::Kind::Check:
        entry = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item.checked);
        gtk_checks[item.id] = GTK_CHECK_MENU_ITEM(entry);
        break;
      case TrayMenuItem::Kind::Item:
        entry = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    // Separators returned early and submenu headers returned above, so only Item and Check entries
    // reach this point, each with a non-null entry.
    g_object_set_data_full(G_OBJECT(entry), "kelvo-id", g_strdup(item.id.c_str()), g_free);
    // "activate" runs after the check item's own handler has flipped its mark.
    g_signal_connect(entry, "activate", G_CALLBACK(on_gtk_activated), this);
    return entry;
  }
  static void on_gtk_activated(GtkMenuItem* entry, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "kelvo-id"));
    if (!id) return;
    // The id is copied before calling out, because the choice handler may call set_menu, and that
    // destroys this entry and its data.
    const std::string chosen = id;
    if (GTK_IS_CHECK_MENU_ITEM(entry))
      self->flip(chosen, gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry)));
    self->chosen(chosen);
  }
  void rebuild_gtk_menu() {
    if (!status_icon) return;
    gtk_checks.clear();
    // The old menu is destroyed before a new one is made. Its check pointers were already dropped
    // from gtk_checks just above.
    gtk_menu.reset();
    // A menu that is not attached to any widget starts with a floating reference. Sinking it makes
    // the Owned holder its owner until destroy_widget.
    gtk_menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const TrayMenuItem& item : items)
      gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu.get()), gtk_item(item));
    gtk_widget_show_all(gtk_menu.get());
  }

  // --- The item on the bus ------------------------------------------------------------------------------
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view property = name;
    // Most properties are constants. Icon names are empty, so the panel draws IconPixmap. Title
    // and ToolTip both mirror tooltip, which is why set_tooltip emits two signals.
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "kelvo");
    if (property == "Title") return g_variant_new_string(self->tooltip.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconPixmap") return pixmaps(self->icon);
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return pixmaps({});
    if (property == "IconName" || property == "OverlayIconName" || property == "AttentionIconName" ||
        property == "AttentionMovieName")
      return g_variant_new_string("");
    if (property == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), self->tooltip.c_str(), "");
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") return g_variant_new_object_path(kMenuPath);
    // An unknown property name yields nullptr, leaving GDBus to report an error to the caller.
    return nullptr;
  }
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Every call is answered at once with an empty reply, before any handler runs, so the panel is
    // never kept waiting on the program. Scroll is accepted and does nothing.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::string_view name = method;
    if (name == "ProvideXdgActivationToken") {
      // The panel's token for the click it reports next (Activate, or a menu item's event): the window
      // needs it to come forward on a Wayland compositor.
      const char* token = nullptr;
      // The &s form borrows the string from parameters, which stays alive for the whole call.
      g_variant_get(parameters, "(&s)", &token);
      offer_activation_token(token ? token : "");
    } else if (name == "Activate") {
      self->raise(TrayIconEvent::click(TrayIconEvent::Button::Left));
    } else if (name == "SecondaryActivate") {
      self->raise(TrayIconEvent::click(TrayIconEvent::Button::Middle));
    } else if (name == "ContextMenu") {
      self->raise(TrayIconEvent::click(TrayIconEvent::Button::Right));
    }
  }

  // Exports the item and its menu on the session bus under a name of its own (once).
  bool export_item() {
    // Idempotent: once the object is registered, later show() calls reuse the connection, filter,
    // menu server and name.
    if (object_id) return true;
    if (!bus) bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    // The menu server answers on this same shared connection.
    if (!filter_id) filter_id = g_dbus_connection_add_filter(bus.get(), bound_event_groups, nullptr, nullptr);
    node.reset(g_dbus_node_info_new_for_xml(kItemXml, nullptr));
    static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
    object_id = g_dbus_connection_register_object(bus.get(), kItemPath, node->interfaces[0], &vtable, this,
                                                  nullptr, nullptr);
    if (!object_id) return false;
    menu_server.reset(dbusmenu_server_new(kMenuPath));
    rebuild_dbus_menu();
    // Example: process 4242 asks for "org.kde.StatusNotifierItem-4242-1". The request does not
    // queue behind an existing owner.
    const std::string wanted_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", wanted_name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    guint32 answer = 0;
    if (reply) g_variant_get(reply, "(u)", &answer);
    // A reply of 1 means this connection became the primary owner. Any other answer, or no reply
    // within the timeout, falls back to the connection's unique name, which the watcher accepts as
    // well.
    service = answer == 1 ? wanted_name : g_dbus_connection_get_unique_name(bus.get());
    // on_watcher runs when a watcher owns the name, which also happens soon after watching starts
    // if one already runs. on_no_watcher runs when the name has no owner, and each later restart
    // of the watcher repeats the cycle.
    watch_id = g_bus_watch_name_on_connection(bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              on_watcher, on_no_watcher, this, nullptr);
    return true;
  }
  // The watcher's unique name now, or "" when none runs.
  std::string watcher_now() {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        nullptr, nullptr);
    // GetNameOwner fails when nobody owns the name, so an empty string means there is no watcher.
    if (!reply) return "";
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    return owner ? owner : "";
  }
  // Registers with the watcher (its answer arrives later; a refusal takes the icon away again).
  void register_with(const std::string& owner) {
    watcher_owner = owner;
    // The item counts as shown as soon as it is asked for, ahead of the watcher's answer.
    // on_registered takes this back on a refusal.
    shown = true;
    g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, nullptr, on_registered, this);
  }
  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    // A successful reply needs nothing more. On failure the error is discarded, and the state is
    // reset so that a later appearance of the watcher registers again.
    if (reply) return;
    auto* self = static_cast<Impl*>(data);
    // When the X11 icon is docked, it is still visible, so shown stays true.
    if (!self->status_icon) self->shown = false;
    self->watcher_owner.clear();
  }
  static void on_watcher(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Registration is skipped before show() is asked for, while the X11 icon is in use, and for
    // the owner already registered with. The last case covers show() having registered through
    // watcher_now before this callback arrives.
    if (!self->wanted || self->status_icon || self->watcher_owner == owner) return;
    self->register_with(owner);
  }
  static void on_no_watcher(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Clearing the owner makes a restarted watcher, even with the same unique name, trigger a
    // fresh registration.
    self->watcher_owner.clear();
    if (!self->status_icon) self->shown = false;
  }

  // --- The X11 system tray
  // ------------------------------------------------------------------------------------
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  void dock() {
    // GtkStatusIcon is deprecated in GTK 3, hence the warning guards around this section. Its
    // signals are connected with this as their data.
    status_icon.reset(gtk_status_icon_new());
    update_status_icon();
    gtk_status_icon_set_tooltip_text(status_icon.get(), tooltip.c_str());
    g_signal_connect(status_icon.get(), "activate", G_CALLBACK(on_status_activate), this);
    g_signal_connect(status_icon.get(), "popup-menu", G_CALLBACK(on_status_popup), this);
    g_signal_connect(status_icon.get(), "button-press-event", G_CALLBACK(on_status_press), this);
    g_signal_connect(status_icon.get(), "size-changed", G_CALLBACK(on_status_size), this);
    rebuild_gtk_menu();
    // Once docked, the status icon stays in place: on_watcher no longer registers with a watcher
    // that appears later.
    gtk_status_icon_set_visible(status_icon.get(), TRUE);
    shown = true;
  }
  // The system tray draws one picture: the size that fits its slot.
  void update_status_icon() {
    if (!status_icon) return;
    // Before the tray embeds the icon the size may be 0, which picks the smallest usable picture.
    // on_status_size later picks again at the real size.
    g_autoptr(GdkPixbuf) pixbuf = pixbuf_of(fitting(icon, gtk_status_icon_get_size(status_icon.get())));
    gtk_status_icon_set_from_pixbuf(status_icon.get(), pixbuf);
  }
  void popup(guint button, guint32 time) {
    if (!gtk_menu) return;
    // Passing the status icon as the positioning data lets GTK place the menu beside it in the
    // tray.
    gtk_menu_popup(GTK_MENU(gtk_menu.get()), nullptr, nullptr, gtk_status_icon_position_menu,
                   status_icon.get(), button, time);
  }
  static void on_status_activate(GtkStatusIcon*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->raise(TrayIconEvent::click(TrayIconEvent::Button::Left));
    // Both the left-click event and the menu are delivered, so a left click reports its event and
    // also opens the menu.
    self->popup(1, gtk_get_current_event_time());  // the menu opens on the left button too
  }
  static void on_status_popup(GtkStatusIcon*, guint button, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->raise(TrayIconEvent::click(TrayIconEvent::Button::Right));
    self->popup(button, time);
  }
  static gboolean on_status_size(GtkStatusIcon*, gint, gpointer data) {
    static_cast<Impl*>(data)->update_status_icon();
    return FALSE;  // GTK scales the picture given to the new size
  }
  static gboolean on_status_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    // A GDK_2BUTTON_PRESS arrives after the two single presses it is made of, so a double click is
    // also seen as clicks before this event.
    if (event->type == GDK_2BUTTON_PRESS)
      static_cast<Impl*>(data)->raise(TrayIconEvent::of(TrayIconEvent::Kind::DoubleClick));
    // FALSE lets GTK go on with its own handling of the press, so activate and popup-menu still
    // fire.
    return FALSE;
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
};

GtkTray::Impl::~Impl() {
  // Callbacks are removed before Impl's members are destroyed, so none can run with a dangling
  // this. The filter and object are removed while the bus reference is still held.
  if (watch_id) g_bus_unwatch_name(watch_id);
  if (filter_id) g_dbus_connection_remove_filter(bus.get(), filter_id);
  if (object_id) g_dbus_connection_unregister_object(bus.get(), object_id);
}

// Both the wrapper and Impl keep the same Host: the wrapper to reach the UI thread, Impl as a
// field of its own.
GtkTray::GtkTray(Host& host) : host_(host), impl_(std::make_unique<Impl>(host)) {}

GtkTray::~GtkTray() = default;

Status GtkTray::set_icon(const std::vector<Icon>& sizes) {
  return host_.run_on_ui([&] {
    // The same pictures again tell the panel nothing: it would fetch every pixmap anew.
    if (impl_->icon == sizes) return Status::success();
    impl_->icon = sizes;
    // Both presentations follow the change. The panel is notified to fetch IconPixmap again, and
    // the X11 icon picks its fitting size anew. Each step does nothing when its side has not been
    // made.
    impl_->emit("NewIcon");
    impl_->update_status_icon();
    return Status::success();
  });
}

Status GtkTray::set_tooltip(const std::string& text) {
  return host_.run_on_ui([&] {
    if (impl_->tooltip == text) return Status::success();
    impl_->tooltip = text;
    // Both signals are needed because Title and ToolTip are both read from tooltip.
    impl_->emit("NewTitle");
    impl_->emit("NewToolTip");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (impl_->status_icon) gtk_status_icon_set_tooltip_text(impl_->status_icon.get(), text.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    return Status::success();
  });
}

Status GtkTray::set_menu(std::vector<TrayMenuItem> items) {
  return host_.run_on_ui([&] {
    // Each rebuild returns early when its presentation does not exist yet. export_item and dock
    // build the menu later from these stored items.
    impl_->items = std::move(items);
    impl_->rebuild_dbus_menu();
    impl_->rebuild_gtk_menu();
    return Status::success();
  });
}

Status GtkTray::set_checked(const std::string& id, bool checked) {
  return host_.run_on_ui([&] {
    bool found = false;
    for (TrayMenuItem* item : Impl::find_all(impl_->items, id))
      found = found || item->kind == TrayMenuItem::Kind::Check;
    if (!found) return Status::failure("no check item `" + id + "` in the menu");
    // flip updates the model and both menus but does not report a choice.
    impl_->flip(id, checked);
    return Status::success();
  });
}

Status GtkTray::set_icon_handler(IconHandler handler) {
  return host_.run_on_ui([&] {
    // Replacing the handler on the UI thread keeps it from changing while raise copies it there.
    impl_->on_icon = std::move(handler);
    return Status::success();
  });
}

Status GtkTray::set_menu_handler(MenuHandler handler) {
  return host_.run_on_ui([&] {
    impl_->on_menu = std::move(handler);
    return Status::success();
  });
}

Status GtkTray::show() {
  return host_.run_on_ui([&] {
    Impl& impl = *impl_;
    // An item already showing, through the watcher or the X11 tray, is left as it is.
    if (impl.shown) return Status::success();
    impl.wanted = true;
    // The first choice is the StatusNotifierItem. If export fails or no watcher runs now, the X11
    // tray is tried next. A watcher that appears later still registers the item, unless the X11
    // icon was docked meanwhile.
    if (impl.export_item()) {
      if (std::string owner = impl.watcher_now(); !owner.empty()) {
        impl.register_with(owner);
        return Status::success();
      }
    }
    if (x11_tray_present()) {
      impl.dock();
      return Status::success();
    }
    // When neither path works, wanted stays true and the bus watch, if it was set up, remains in
    // place. A watcher that starts afterwards then shows the item without another call to show().
    return Status::failure(kNoAreaText);
  });
}

bool GtkTray::is_shown() {
  // Read without run_on_ui: this is the atomic flag, so any thread may ask.
  return impl_->shown;
}

}  // namespace kelvo::platform::gtk
