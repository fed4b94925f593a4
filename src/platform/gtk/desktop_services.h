// gtk/desktop_services.h: the desktop's notification service and file manager over the session bus.
#pragma once
#include <memory>

#include "platform/services.h"
#include "platform/toast.h"

namespace kelvo::platform::gtk {

// Toasts on org.freedesktop.Notifications. Activations are heard on a thread of their own.
std::unique_ptr<Toasts> make_desktop_toasts();

// Addresses open with the desktop's default handler; a file is shown through org.freedesktop.FileManager1,
// or its folder is opened when no file manager answers.
std::unique_ptr<Shell> make_desktop_shell();

}  // namespace kelvo::platform::gtk
