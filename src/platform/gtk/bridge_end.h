// gtk/bridge_end.h: a view's end of the command bridge: each message its bridge script posts, read
// within bounds and handed to the core, and the answer carried back to the page.
#pragma once
#include <webkit2/webkit2.h>

#include <string>

#include "platform/host.h"

namespace kelvo::platform::gtk {

// Who a page call comes from: the view, its window and the page the view committed last.
struct BridgeCaller {
  std::string webview_label;
  std::string window_label;
  std::string page_url;
};

// Hands a message posted to the bridge's handler to the host's command handler. A message that is no
// string, lacks the run's key or is too long is read no further than its start (for the key). The handler
// may answer from any thread: the answer's text is written there, and reaches the page on the UI thread.
void take_bridge_message(Host& host, const BridgeCaller& caller, JSCValue* value,
                         WebKitScriptMessageReply* reply);

}  // namespace kelvo::platform::gtk
