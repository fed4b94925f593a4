// gtk/clipboard.h: the desktop clipboard's PNG image, read without blocking the UI thread.
#pragma once
#include <memory>

#include "platform/services.h"

namespace kelvo::platform::gtk {

std::unique_ptr<Clipboard> make_desktop_clipboard();

}  // namespace kelvo::platform::gtk
