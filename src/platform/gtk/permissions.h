// gtk/permissions.h: a view's permission requests decided: a clipboard read only as the shell's world
// announced it, then the view's own handler and the core's handlers in turn.
#pragma once
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/webview.h"

namespace kelvo::platform::gtk {

// The handler, in the shell's world, by which the page script marks the start ("begin <document address>")
// and the end ("end") of a clipboard read its document makes.
inline constexpr const char* kClipboardHandlerName = "kelvoClipboard";

// Keeps what a message posted to the clipboard handler says: the document whose read is under way, or
// none once it is over. The engine asks for that read before the page script's next message, as no other
// script of the page's process runs in between.
void note_clipboard_read(JSCValue* message, std::optional<std::string>& reader);

// Answers a permission request of the view's page (`page_url`, its committed document): a clipboard read
// of a view with `clipboard_pages` goes ahead only when it is the read announced in `reader` (taken here)
// and both documents are admitted; then the spec's handler and the added handlers decide, the first with
// an answer of its own. False when none had one: the engine decides.
bool answer_permission(WebKitPermissionRequest* request, const WebviewSpec& spec,
                       const std::vector<PermissionHandler>& handlers, std::string page_url,
                       std::optional<std::string>& reader);

}  // namespace kelvo::platform::gtk
