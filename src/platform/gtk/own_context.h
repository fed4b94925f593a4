// gtk/own_context.h: a main context of one blocking call's own on the calling thread, and its sources.
#pragma once
#include <glib.h>

#include "platform/gtk/owned.h"

namespace kelvo::platform::gtk {

// The thread-default main context of one call (a request, an install), given back when it ends, after
// what is still pending on it has run.
struct OwnContext {
  Owned<GMainContext, g_main_context_unref> context{g_main_context_new()};
  OwnContext() { g_main_context_push_thread_default(context.get()); }
  ~OwnContext() {
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
  }
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;
};

// A source attached to a context: taken off it and released together.
inline void detach(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}

}  // namespace kelvo::platform::gtk
