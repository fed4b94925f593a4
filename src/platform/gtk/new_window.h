// gtk/new_window.h: a page's request for a new window, and the view the engine is handed for it.
#pragma once
#include <webkit2/webkit2.h>

#include <string>

#include "platform/webview.h"

namespace kelvo::platform::gtk {

// A webview of this host as a new-window request takes it.
class EngineView {
 public:
  virtual ~EngineView() = default;
  // The engine's view; none before it is made.
  virtual WebKitWebView* view() const = 0;
  // Made for a page's blank window, sharing its opener's scripts and bridge.
  virtual bool related() const = 0;
};

// A page's request for a new window. WebKit needs the new view before its "create" handler returns, so
// the request cannot be deferred.
class GtkNewWindowRequest final : public NewWindowRequest {
 public:
  GtkNewWindowRequest(std::string uri, WebKitWebView* opener) : uri_(std::move(uri)), opener_(opener) {}
  Result<std::string> uri() const override { return uri_; }
  bool can_defer() const override { return false; }
  Status defer() override;
  Status set_new_window(Webview& webview) override;
  Status mark_handled() override;
  Status complete() override;
  WebKitWebView* opener() const { return opener_; }
  const std::string& address() const { return uri_; }
  // A window without an address of its own (none, or "about:blank").
  bool blank() const { return uri_.empty() || uri_ == "about:blank"; }
  // The view handed to the page, once set; valid only while the "create" signal runs.
  WebKitWebView* new_view() const { return new_view_; }

 private:
  std::string uri_;
  WebKitWebView* opener_;
  WebKitWebView* new_view_ = nullptr;
};

// The "create" answer: the request goes to the handler, which may make the view the page gets (none: the
// engine opens nothing).
GtkWidget* answer_new_window(WebKitWebView* opener, WebKitNavigationAction* action,
                             const NewWindowHandler& handler);

}  // namespace kelvo::platform::gtk
