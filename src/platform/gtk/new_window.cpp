// gtk/new_window.cpp: a page's request for a new window and the view the engine is handed for it.
#include "platform/gtk/new_window.h"

#include <memory>

namespace kelvo::platform::gtk {

Status GtkNewWindowRequest::defer() {
  return Status::failure("this engine cannot defer a new-window request");
}

Status GtkNewWindowRequest::set_new_window(Webview& webview) {
  auto* ours = dynamic_cast<EngineView*>(&webview);
  if (!ours || !ours->view()) return Status::failure("not a webview of this host");
  if (ours->related()) new_view_ = ours->view();
  return Status::success();
}

Status GtkNewWindowRequest::mark_handled() {
  return Status::success();  // without a new view the engine opens nothing
}

Status GtkNewWindowRequest::complete() {
  return Status::success();
}

GtkWidget* answer_new_window(WebKitWebView* opener, WebKitNavigationAction* action,
                             const NewWindowHandler& handler) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto pending = std::make_shared<GtkNewWindowRequest>(uri ? uri : "", opener);
  (void)handler(pending);
  WebKitWebView* made = pending->new_view();
  return made ? GTK_WIDGET(made) : nullptr;
}

}  // namespace kelvo::platform::gtk
