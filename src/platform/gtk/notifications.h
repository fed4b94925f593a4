// gtk/notifications.h: a page's web notifications as the core takes them, and the script that answers a
// page whose origin has the notification permission, or is denied it, when it asks.
#pragma once
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/host.h"
#include "platform/webview.h"

namespace kelvo::platform::gtk {

// A notification a page created, holding the engine's until the core lets it go (any thread).
std::shared_ptr<PageNotification> page_notification(Host& host, WebKitNotification* notification);

// The engine answers a request for the notification permission made without the user's click with
// "denied", even where the page's origin has the permission. A page of the origin that has it (or is
// denied it) is answered with what it has, as a browser does; one that has neither asks the engine as
// before. The script runs in the page's own world, so it runs only in the top frame and only for a
// document of that origin: a frame, a blank pop-up or a rewritten document of another origin never runs
// it, and it calls nothing of the page's (an Object.defineProperty a page replaced is never handed its
// function).
std::string permission_answer_script(const std::string& origin);

}  // namespace kelvo::platform::gtk
