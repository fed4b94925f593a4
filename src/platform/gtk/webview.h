// gtk/webview.h: a child WebKitWebView of a host window: made with its scripts and settings, held until
// the first page when asked, its operations carried to the UI thread and its engine's signals handed to
// the bridge, navigation, new-window, permission, dialog, sign-in and download parts.
#pragma once
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/dialogs.h"
#include "platform/gtk/new_window.h"
#include "platform/gtk/owned.h"
#include "platform/host.h"
#include "platform/webview.h"

namespace kelvo::platform::gtk {

class GtkHostWebview;

// What a webview takes from the host that makes it, filled by the host; the hooks run on the UI thread.
struct WebviewSite {
  Host* host = nullptr;  // the event loop, the bridge's key and command handler, the local files, the clock
  // Whether the machine has a GPU; without one the engine's GPU compositing runs on a software
  // rasterizer, which costs a view far more memory and time than drawing without it.
  bool has_gpu = false;
  bool console_to_stdout = false;  // the pages' console messages on stdout (KELVO_GTK_CONSOLE)
  // The engine context for a web-data folder (none: the shared default), with the local scheme on it;
  // `lean`: the context of the views that show one local page.
  std::function<WebKitWebContext*(const std::optional<std::filesystem::path>& data_dir, bool lean)>
      web_context;
  // Holds a view made `after_first_page` until a view starts loading a page or its process ends
  // (page_started), or ten seconds at most; then the host makes it (make_held_view).
  std::function<void(std::weak_ptr<GtkHostWebview> webview)> hold_until_first_page;
  std::function<void()> page_started;
  // The webview is gone: the host's registry lets it go.
  std::function<void(const std::string& label)> webview_gone;
};

// The window a webview is put in, as the view sees it (UI thread).
class WebviewParent {
 public:
  virtual ~WebviewParent() = default;
  // The layout that holds the window's views at logical positions.
  virtual GtkWidget* layout() const = 0;
  // A page in one of the window's views enters or leaves full screen.
  virtual void page_fullscreen(bool on) = 0;
};

class GtkHostWebview final : public Webview,
                             public WebviewEngine,
                             public EngineView,
                             public std::enable_shared_from_this<GtkHostWebview> {
 public:
  GtkHostWebview(WebviewSite site, std::string window_label, WebviewSpec spec);
  ~GtkHostWebview() override;
  // Builds the view inside the window's layout and starts its first load (UI thread); a view made
  // `after_first_page` is held by the host and built by make_held_view.
  Status create(std::shared_ptr<WebviewParent> window);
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
  Status reload() override;
  Status go_back() override;
  Status go_forward() override;
  Status eval(const std::string& script) override;
  Status eval_in_shell_world(const std::string& script) override;
  Status with_engine(std::function<void(WebviewEngine& engine)> closure) override;

  Status set_new_window_handler(NewWindowHandler handler) override;
  Status set_notification_handler(NotificationHandler handler) override;
  Status add_permission_handler(PermissionHandler handler) override;
  Status set_muted(bool muted) override;

  WebKitWebView* view() const override { return view_; }
  bool related() const override { return related_; }
  // Downloads arrive on the web context; the host hands each to the webview that started it.
  void on_download_started(WebKitDownload* download);

 private:
  Status make_view(WebviewParent& window);
  // The user content of a new view: the bridge's handler (and the clipboard's) and the scripts, each in
  // its world; an error when a handler cannot be registered.
  Status add_content(WebKitUserContentManager* content);
  void set_up(WebKitSettings* settings) const;
  void connect_signals();
  // The webview is gone (its engine view destroyed, or never made): later operations answer that it is
  // closed, and the host's registry lets it go.
  void forget();
  Status on_ui(std::function<Status()> operation);
  Status load(const WebviewUrl& url);
  void remember_url();

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static void on_title(GObject*, GParamSpec*, gpointer self);
  static void on_uri(GObject*, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                gpointer self);
  // The page's process ended: a tab's page gives way to the notice that says so (the bar's is the bar's).
  void page_process_ended(WebKitWebProcessTerminationReason reason);
  // With the notice shown: the history as it was when the page's process ended is the view's again
  // (false without one).
  bool back_to_ended_history();
  // The engine's step, from the history as it was when a notice came in the way.
  void step(void (*engine_step)(WebKitWebView*), bool ahead);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_clipboard_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer self);
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer self);
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void page_fullscreen(bool on);

  WebviewSite site_;
  Host& host_;
  std::string label_;
  std::string window_label_;
  WebviewSpec spec_;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> destroyed_{false};
  // The window the view is put in; while the view is held (not made yet), what it was told meanwhile
  // (UI thread).
  std::weak_ptr<WebviewParent> window_;
  bool held_hidden_ = false;
  bool held_muted_ = false;
  bool related_ = false;
  bool page_committed_ = false;  // the view's first page is there: page_background is behind it
  // The document of the top frame whose clipboard read is under way, as the shell's world said; taken by
  // the first clipboard request, cleared at every load (UI thread).
  std::optional<std::string> clipboard_reader_;
  // The address whose certificate the engine refused, and why, until its "load-failed" (UI thread).
  std::optional<std::pair<std::string, CertificateProblems>> refused_certificate_;
  bool ended_notice_due_ = false;  // the notice of an ended process is loading, not yet shown (UI thread)
  // While that notice stands in the page's place: the view's history as it was when the process ended (the
  // notice's document takes an entry of its own), which the notice's link and the view's steps and loads
  // go back to first, and whether it had a page behind and ahead (UI thread).
  Owned<WebKitWebViewSessionState, webkit_web_view_session_state_unref> ended_history_;
  bool ended_back_ = false;
  bool ended_forward_ = false;
  mutable std::mutex url_mutex_;
  std::string url_;
  std::string committed_url_;
  // Engine hooks (UI thread only).
  NewWindowHandler new_window_handler_;
  NotificationHandler notification_handler_;
  std::vector<PermissionHandler> permission_handlers_;
  PageDialogs dialogs_;  // UI thread
};

}  // namespace kelvo::platform::gtk
