// gtk/ui_owned.h: a reference to an engine object that any thread may hold and the UI thread lets go.
#pragma once
#include <memory>

#include "platform/host.h"

namespace kelvo::platform::gtk {

// Takes over the caller's reference to an engine object: the last holder's release runs on the UI thread
// (posted there from another thread; never, once the loop is gone).
template <class T, class Release>
std::shared_ptr<T> ui_owned(Host& host, T* object, Release release) {
  return std::shared_ptr<T>(object, [&host, release](T* held) {
    if (host.on_ui_thread()) {
      release(held);
      return;
    }
    (void)host.post([held, release] { release(held); });
  });
}

}  // namespace kelvo::platform::gtk
