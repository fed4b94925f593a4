// gtk/activation.h: bringing a window forward on a Wayland compositor, which raises a window only with
// an activation token the desktop gave for the user's request, and the tokens the desktop's services
// hand the program (the tray's, a notification's) until the window's next activation takes one.
#pragma once
#include <gtk/gtk.h>

#include <string>

namespace kelvo::platform::gtk {

// Keeps a token a desktop service gave just before it reports the user's request; a token that
// is_activation_token refuses is ignored. Any thread.
void offer_activation_token(std::string token);
// The token offered last, when it was offered within the last few seconds, taken once; else empty.
std::string take_activation_token();

// True when the widget's display is a Wayland compositor.
bool on_wayland(GtkWidget* widget);
// Asks the compositor to activate the shown window's surface with the token. Without a token the
// request carries one of no input event, which a compositor takes as the window asking for the user's
// attention (its urgency). False when the compositor offers no activation or the window has no surface.
bool wayland_activate(GtkWidget* window, const std::string& token);

}  // namespace kelvo::platform::gtk
