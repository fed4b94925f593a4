// gtk/webview.h: a child WebKitWebView of a host window with its engine hooks (navigation guard, new
// windows, notifications, permissions, title, downloads) and its end of the command bridge.
#pragma once
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/call_budget.h"
#include "platform/gtk/host.h"
#include "platform/webview.h"

namespace kelvo::platform::gtk {

class GtkHostWindow;

// The name of the script message handler the bridge script posts to.
inline constexpr const char* kBridgeHandlerName = "kelvoBridge";
// The script world of the shell's own scripts in a view made with WebviewSpec::shell_world.
inline constexpr const char* kShellWorldName = "kelvo-shell";
// The handler, in the shell's world, by which the page script marks the start ("begin <document address>")
// and the end ("end") of a clipboard read its document makes.
inline constexpr const char* kClipboardHandlerName = "kelvoClipboard";

// The document-start script of every page: the invoke function (carrying the run's key) and the drag area;
// in a view of the shell's world it runs there.
std::string bridge_script(std::string_view invoke_key);
// In a view of the shell's world, the script there that carries the calls of the program's own pages
// (posted as "kelvo-desktop:call" events on the window) to the bridge and answers them by events.
std::string local_page_relay_script();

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

class GtkHostWebview final : public Webview,
                             public WebviewEngine,
                             public std::enable_shared_from_this<GtkHostWebview> {
 public:
  GtkHostWebview(GtkHost& host, std::string window_label, WebviewSpec spec);
  ~GtkHostWebview() override;
  // Builds the view inside the window's layout and starts its first load (UI thread); a view made
  // `after_first_page` is held by the host and built by make_held_view.
  Status create(GtkHostWindow& window);
  void make_held_view();

  const std::string& label() const override { return label_; }
  std::string window_label() const override { return window_label_; }
  std::string current_url() const override;
  // The address of the document the main frame committed last (empty before the first): the page that
  // runs in the view, while current_url() already names a navigation that has only started.
  std::string committed_url() const;
  Status set_bounds(const LogicalRect& bounds) override;
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status close() override;
  Status navigate(const WebviewUrl& url) override;
  Status eval(const std::string& script) override;
  Status with_engine(std::function<void(WebviewEngine& engine)> closure) override;

  Status set_new_window_handler(NewWindowHandler handler) override;
  Status set_notification_handler(NotificationHandler handler) override;
  Status add_permission_handler(PermissionHandler handler) override;
  Status set_muted(bool muted) override;

  WebKitWebView* view() const { return view_; }
  // Made for a page's blank window, sharing its opener's scripts and bridge.
  bool related() const { return related_; }
  // Downloads arrive on the web context; the host hands each to the webview that started it.
  void on_download_started(WebKitDownload* download);

 private:
  Status make_view(GtkHostWindow& window);
  // The webview is gone (its engine view destroyed, or never made): later operations answer that it is
  // closed, and the host's registry lets it go.
  void forget();
  Status on_ui(std::function<Status()> operation);
  Status load(const WebviewUrl& url);
  void remember_url();
  bool is_own_page(const char* uri) const;
  // Asks the navigation guard about a main-frame address; true when it refuses.
  bool guard_refuses(const char* uri);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static void on_title(GObject*, GParamSpec*, gpointer self);
  static void on_uri(GObject*, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_clipboard_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer self);
  // Whether the page may have one more of a dialog kind now; the first refusal of a run writes one
  // stderr line naming `what` ("sayfanın <what> bir süre gösterilmiyor"). UI thread.
  bool may_open(CallBudget& budget, std::size_t burst, std::chrono::milliseconds interval, const char* what);
  static void on_destroy(GtkWidget*, gpointer self);
  void page_fullscreen(bool on);

  GtkHost& host_;
  std::string label_;
  std::string window_label_;
  WebviewSpec spec_;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> destroyed_{false};
  // While the view is held (not made yet): its window, and what it was told meanwhile (UI thread).
  std::weak_ptr<GtkHostWindow> held_window_;
  bool held_hidden_ = false;
  bool held_muted_ = false;
  bool related_ = false;
  bool page_committed_ = false;  // the view's first page is there: page_background is behind it
  // The document of the top frame whose clipboard read is under way, as the shell's world said: the
  // engine asks for that read before the page script's next message, as no other script of the page's
  // process runs in between. Taken by the first clipboard request, cleared at every load (UI thread).
  std::optional<std::string> clipboard_reader_;
  mutable std::mutex url_mutex_;
  std::string url_;
  std::string committed_url_;
  // Engine hooks (UI thread only).
  NewWindowHandler new_window_handler_;
  NotificationHandler notification_handler_;
  std::vector<PermissionHandler> permission_handlers_;
  // The page's dialogs (alert, confirm, prompt, leave-page) and print dialogs: a page, a frame of any
  // origin in it included, that asks for them in a loop holds its view (and the print dialog the whole
  // window) until each is answered; beyond a burst it gets one a while (UI thread).
  CallBudget dialog_budget_;
  CallBudget print_budget_;
};

}  // namespace kelvo::platform::gtk
