// gtk/owned.h: references of GLib and GObject values held by their owner and released with it, for the
// places a g_autoptr cannot reach (members, values kept past a scope, types without a cleanup of their own).
#pragma once
#include <memory>

namespace kelvo::platform::gtk {

// Drops one reference of a GObject. Defined beside the GLib headers, so a header that only names the type
// can hold one.
struct ObjectUnref {
  void operator()(void* object) const noexcept;
};

// One reference of a GObject.
template <typename T>
using ObjectRef = std::unique_ptr<T, ObjectUnref>;

// A value released by a function of its own (g_main_context_unref, g_dbus_node_info_unref, ...).
template <auto release>
struct Release {
  template <typename T>
  void operator()(T* value) const noexcept {
    release(value);
  }
};

template <typename T, auto release>
using Owned = std::unique_ptr<T, Release<release>>;

}  // namespace kelvo::platform::gtk
