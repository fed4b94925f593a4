// gtk/owned.cpp: the GObject release of the holders in owned.h.
#include "platform/gtk/owned.h"

#include <glib-object.h>

namespace kelvo::platform::gtk {

void ObjectUnref::operator()(void* object) const noexcept {
  g_object_unref(object);
}

}  // namespace kelvo::platform::gtk
