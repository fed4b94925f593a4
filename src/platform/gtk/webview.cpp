// gtk/webview.cpp: a child WebKitWebView: made with its scripts, settings and signals (or held until the
// first page), its operations carried to the UI thread, its loads and its end followed, and each engine
// signal handed to the part that answers it.
#include "platform/gtk/webview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/gtk/bridge_end.h"
#include "platform/gtk/bridge_script.h"
#include "platform/gtk/download_watch.h"
#include "platform/gtk/file_drop.h"
#include "platform/gtk/local_page.h"
#include "platform/gtk/navigation.h"
#include "platform/gtk/notifications.h"
#include "platform/gtk/permissions.h"
#include "platform/gtk/sign_in.h"

namespace kelvo::platform::gtk {

namespace {

constexpr const char* kClosedText = "webview closed";

// Adds a script that runs at each document's start in the top frame, in the named world (none: the
// page's own).
void add_script(WebKitUserContentManager* content, const std::string& text, const char* world) {
  g_autoptr(WebKitUserScript) script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                               nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
}

}  // namespace

// --- Making the view -------------------------------------------------------------------------------------

GtkHostWebview::GtkHostWebview(WebviewSite site, std::string window_label, WebviewSpec spec)
    : site_(std::move(site)),
      host_(*site_.host),
      label_(spec.label),
      window_label_(std::move(window_label)),
      spec_(std::move(spec)) {}

GtkHostWebview::~GtkHostWebview() = default;

Status GtkHostWebview::create(std::shared_ptr<WebviewParent> window) {
  window_ = window;
  if (spec_.after_first_page) {
    site_.hold_until_first_page(weak_from_this());
    return Status::success();
  }
  return make_view(*window);
}

void GtkHostWebview::make_held_view() {
  std::shared_ptr<WebviewParent> window = window_.lock();
  if (view_ || destroyed_) return;
  if (!window) {
    forget();
    return;
  }
  if (Status made = make_view(*window); !made) {
    std::fprintf(stderr, "%s: %s\n", label_.c_str(), made.error().c_str());
    forget();
    return;
  }
  if (held_hidden_) gtk_widget_hide(GTK_WIDGET(view_));
  if (held_muted_) webkit_web_view_set_is_muted(view_, TRUE);
}

Status GtkHostWebview::make_view(WebviewParent& window) {
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  if (Status added = add_content(content); !added) return added;
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  set_up(settings);

  // A view related to its opener runs the opener's scripts and posts to the opener's bridge, whatever it
  // is made with: only a blank window, which the opening page fills or sends somewhere itself, is made
  // that way. A window for an address is a view of its own that loads the address; the page's handle
  // to it is then empty, as for a link that opens without an opener.
  auto* opener = dynamic_cast<GtkNewWindowRequest*>(spec_.opener.get());
  related_ = opener && opener->opener() && opener->blank();
  // The new view is floating until the window's layout takes it below.
  GObject* made = nullptr;
  if (related_) {
    made = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener->opener(),
                                 "user-content-manager", content, "settings", settings, nullptr));
  } else {
    made = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                 site_.web_context(spec_.data_dir, spec_.lean), "user-content-manager",
                                 content, "settings", settings, nullptr));
  }
  view_ = WEBKIT_WEB_VIEW(made);
  g_object_set_data_full(made, "kelvo-label", g_strdup(label_.c_str()), g_free);

  // A blank view for a page's window has no page of its own to wait for: the opener fills it.
  if (related_) page_committed_ = true;
  GdkRGBA background;
  const std::string& shown =
      page_committed_ && !spec_.page_background.empty() ? spec_.page_background : spec_.background;
  if (!shown.empty() && gdk_rgba_parse(&background, shown.c_str()))
    webkit_web_view_set_background_color(view_, &background);
  connect_signals();

  const LogicalRect& b = spec_.bounds;
  gtk_layout_put(GTK_LAYOUT(window.layout()), GTK_WIDGET(view_), static_cast<int>(std::lround(b.x)),
                 static_cast<int>(std::lround(b.y)));
  gtk_widget_set_size_request(GTK_WIDGET(view_), std::max(1, static_cast<int>(std::lround(b.width))),
                              std::max(1, static_cast<int>(std::lround(b.height))));
  gtk_widget_show(GTK_WIDGET(view_));
  if (spec_.focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
  // A view made for a page's new window is loaded by the engine with the page's request.
  if (related_) return Status::success();
  if (opener && opener->opener()) return load(WebviewUrl::web(opener->address()));
  return load(spec_.url);
}

Status GtkHostWebview::add_content(WebKitUserContentManager* content) {
  // In a view of the shell's world the page's own scripts have no handler to post to, in any frame.
  const char* world = spec_.shell_world ? kShellWorldName : nullptr;
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName,
                                                                              world))
    return Status::failure("the command bridge could not be registered");
  if (spec_.shell_world && spec_.clipboard_access && spec_.clipboard_pages) {
    std::string clipboard = std::string("script-message-received::") + kClipboardHandlerName;
    g_signal_connect(content, clipboard.c_str(), G_CALLBACK(on_clipboard_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_in_world(content, kClipboardHandlerName,
                                                                              kShellWorldName))
      return Status::failure("the clipboard handler could not be registered");
  }
  add_script(content, bridge_script(host_.invoke_key()), world);
  if (spec_.shell_world) add_script(content, local_page_relay_script(), world);
  for (const std::string& text : spec_.init_scripts) add_script(content, text, world);
  if (spec_.shell_world)
    for (const std::string& text : spec_.page_scripts) add_script(content, text, nullptr);
  if (!spec_.notification_answer_origin.empty())
    add_script(content, permission_answer_script(spec_.notification_answer_origin), nullptr);
  return Status::success();
}

void GtkHostWebview::set_up(WebKitSettings* settings) const {
  // With clipboard_pages the engine asks for every read a script makes, which the permission request
  // then decides by the document that reads.
  webkit_settings_set_javascript_can_access_clipboard(settings,
                                                      spec_.clipboard_access && !spec_.clipboard_pages);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (site_.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (spec_.lean) {
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
  }
  // GPU compositing only where there is a GPU: on a software rasterizer it costs the page's process tens
  // of MiB and its first paint time, and draws no better than the engine's own painting.
  if (spec_.lean || !site_.has_gpu)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void GtkHostWebview::connect_signals() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "show-notification", G_CALLBACK(on_show_notification), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_, "print", G_CALLBACK(on_print), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(on_authenticate), this);
  // The engine makes the whole window full screen for a page's full-screen element; the window is told
  // the full screen is the page's, so it is not kept as the window's own.
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer data) -> gboolean {
                     static_cast<GtkHostWebview*>(data)->page_fullscreen(true);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer data) -> gboolean {
                     static_cast<GtkHostWebview*>(data)->page_fullscreen(false);
                     return FALSE;
                   }),
                   this);
  // A view whose host handles drops takes none itself: nothing dragged onto it reaches its page.
  if (spec_.host_drop_handling) gtk_drag_dest_unset(GTK_WIDGET(view_));
  // The engine hands the page none of the files another program drops: they go to the core instead.
  if (!spec_.host_drop_handling && spec_.on_file_drop) {
    watch_file_drops(GTK_WIDGET(view_), [this](const FileDrop& drop) {
      if (!destroyed_ && spec_.on_file_drop) spec_.on_file_drop(*this, drop);
    });
  }
  g_signal_connect(view_, "destroy", G_CALLBACK(on_destroy), this);
}

void GtkHostWebview::page_fullscreen(bool on) {
  if (std::shared_ptr<WebviewParent> window = window_.lock()) window->page_fullscreen(on);
}

// --- Operations ------------------------------------------------------------------------------------------

Status GtkHostWebview::on_ui(std::function<Status()> operation) {
  std::shared_ptr<GtkHostWebview> self = shared_from_this();
  return host_.run_on_ui([self, operation] {
    if (self->destroyed_) return Status::failure(kClosedText);
    return operation();
  });
}

Status GtkHostWebview::load(const WebviewUrl& url) {
  if (!view_) {
    spec_.url = url;  // the held view loads it when made
    return Status::success();
  }
  back_to_ended_history();  // an address loaded instead of the notice follows the page that ended
  webkit_web_view_load_uri(view_, view_address(url).c_str());
  return Status::success();
}

void GtkHostWebview::remember_url() {
  const char* uri = webkit_web_view_get_uri(view_);
  std::lock_guard<std::mutex> lock(url_mutex_);
  url_ = uri ? uri : "";
}

std::string GtkHostWebview::current_url() const {
  std::lock_guard<std::mutex> lock(url_mutex_);
  return url_;
}

std::string GtkHostWebview::committed_url() const {
  std::lock_guard<std::mutex> lock(url_mutex_);
  return committed_url_;
}

Status GtkHostWebview::set_bounds(const LogicalRect& bounds) {
  return on_ui([this, bounds] {
    if (!view_) {
      spec_.bounds = bounds;
      return Status::success();
    }
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_));
    if (!parent || !GTK_IS_LAYOUT(parent)) return Status::failure("webview has no window");
    gtk_layout_move(GTK_LAYOUT(parent), GTK_WIDGET(view_), static_cast<int>(std::lround(bounds.x)),
                    static_cast<int>(std::lround(bounds.y)));
    gtk_widget_set_size_request(GTK_WIDGET(view_), std::max(1, static_cast<int>(std::lround(bounds.width))),
                                std::max(1, static_cast<int>(std::lround(bounds.height))));
    return Status::success();
  });
}

Status GtkHostWebview::show() {
  return on_ui([this] {
    held_hidden_ = false;
    if (!view_) return Status::success();
    gtk_widget_show(GTK_WIDGET(view_));
    // Bounds given while the view was hidden (the window resized behind another tab) reach its
    // allocation only through a resize queued while it is shown; without it the page kept its old size.
    gtk_widget_queue_resize(GTK_WIDGET(view_));
    return Status::success();
  });
}

Status GtkHostWebview::hide() {
  return on_ui([this] {
    held_hidden_ = true;
    if (!view_) return Status::success();
    gtk_widget_hide(GTK_WIDGET(view_));
    return Status::success();
  });
}

Status GtkHostWebview::focus() {
  return on_ui([this] {
    if (!view_) {
      spec_.focus = true;
      return Status::success();
    }
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return Status::success();
  });
}

Status GtkHostWebview::close() {
  return on_ui([this] {
    if (!view_) {
      forget();
      return Status::success();
    }
    gtk_widget_destroy(GTK_WIDGET(view_));
    return Status::success();
  });
}

Status GtkHostWebview::navigate(const WebviewUrl& url) {
  return on_ui([this, url] { return load(url); });
}

bool GtkHostWebview::back_to_ended_history() {
  if (!ended_history_ || ended_notice_due_) return false;
  webkit_web_view_restore_session_state(view_, ended_history_.get());
  ended_history_.reset();
  return true;
}

void GtkHostWebview::step(void (*engine_step)(WebKitWebView*), bool ahead) {
  if (!view_) return;
  // The notice's own entry is not one to step from: from the page that ended, as its history stood.
  if (ended_history_ && !ended_notice_due_) {
    if (engine_step != webkit_web_view_reload && !(ahead ? ended_forward_ : ended_back_)) return;
    back_to_ended_history();
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view_);
    WebKitBackForwardListItem* item = engine_step == webkit_web_view_reload
                                          ? webkit_back_forward_list_get_current_item(list)
                                      : ahead ? webkit_back_forward_list_get_forward_item(list)
                                              : webkit_back_forward_list_get_back_item(list);
    if (item) {
      webkit_web_view_go_to_back_forward_list_item(view_, item);
      return;
    }
  }
  engine_step(view_);
}

Status GtkHostWebview::reload() {
  return on_ui([this] {
    step(webkit_web_view_reload, false);
    return Status::success();
  });
}

Status GtkHostWebview::go_back() {
  return on_ui([this] {
    step(webkit_web_view_go_back, false);
    return Status::success();
  });
}

Status GtkHostWebview::go_forward() {
  return on_ui([this] {
    step(webkit_web_view_go_forward, true);
    return Status::success();
  });
}

Status GtkHostWebview::eval(const std::string& script) {
  return on_ui([this, script] {
    // A held view has no document yet: what it would run goes nowhere, as in the engine's first empty one.
    if (!view_) return Status::success();
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return Status::success();
  });
}

Status GtkHostWebview::eval_in_shell_world(const std::string& script) {
  return on_ui([this, script] {
    if (!view_) return Status::success();
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        spec_.shell_world ? kShellWorldName : nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return Status::success();
  });
}

Status GtkHostWebview::with_engine(std::function<void(WebviewEngine& engine)> closure) {
  std::shared_ptr<GtkHostWebview> self = shared_from_this();
  auto task = [self, closure] {
    if (!self->destroyed_) closure(*self);
  };
  if (host_.on_ui_thread()) {
    if (destroyed_) return Status::failure(kClosedText);
    task();
    return Status::success();
  }
  if (destroyed_) return Status::failure(kClosedText);
  if (!host_.post(task)) return Status::failure("event loop has ended");
  return Status::success();
}

Status GtkHostWebview::set_new_window_handler(NewWindowHandler handler) {
  new_window_handler_ = std::move(handler);
  return Status::success();
}

Status GtkHostWebview::set_notification_handler(NotificationHandler handler) {
  notification_handler_ = std::move(handler);
  return Status::success();
}

Status GtkHostWebview::add_permission_handler(PermissionHandler handler) {
  permission_handlers_.push_back(std::move(handler));
  return Status::success();
}

Status GtkHostWebview::set_muted(bool muted) {
  if (destroyed_) return Status::failure(kClosedText);
  held_muted_ = muted;
  if (view_) webkit_web_view_set_is_muted(view_, muted);
  return Status::success();
}

void GtkHostWebview::on_download_started(WebKitDownload* download) {
  watch_download(download, weak_from_this(), spec_.on_download);
}

// --- The engine's signals --------------------------------------------------------------------------------

gboolean GtkHostWebview::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  // The notice's link loads the page that ended, from the history it had.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->ended_history_ &&
      !self->ended_notice_due_) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      webkit_policy_decision_ignore(decision);
      self->step(webkit_web_view_reload, false);
      return TRUE;
    }
  }
  return refuse_by_policy(self->spec_, decision, type) ? TRUE : FALSE;
}

void GtkHostWebview::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (event == WEBKIT_LOAD_STARTED) self->site_.page_started();
  if (event == WEBKIT_LOAD_STARTED) self->refused_certificate_.reset();
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    // A new document may come: a read begun by the one going away is over.
    self->clipboard_reader_.reset();
    // The main frame's next address, known before any answer: a refused one is stopped here and the
    // page that was shown stays.
    if (guard_refuses(self->spec_, webkit_web_view_get_uri(view))) webkit_web_view_stop_loading(view);
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // The notice is shown, or a page came in its place.
  if (!self->ended_notice_due_) self->ended_history_.reset();
  self->ended_notice_due_ = false;
  if (!self->page_committed_) {
    // The shell's colour stood in for the page until it came; behind the page is the page's own.
    self->page_committed_ = true;
    GdkRGBA background;
    if (!self->spec_.page_background.empty() &&
        gdk_rgba_parse(&background, self->spec_.page_background.c_str()))
      webkit_web_view_set_background_color(view, &background);
  }
  const char* uri = webkit_web_view_get_uri(view);
  std::string committed = uri ? uri : "";
  {
    std::lock_guard<std::mutex> lock(self->url_mutex_);
    self->committed_url_ = committed;
  }
  self->clipboard_reader_.reset();
  if (self->spec_.on_address) self->spec_.on_address(*self, committed);
}

gboolean GtkHostWebview::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                        gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  std::optional<CertificateProblems> certificate;
  if (self->refused_certificate_ && uri && self->refused_certificate_->first == uri)
    certificate = self->refused_certificate_->second;
  self->refused_certificate_.reset();
  return answer_load_failure(self->view_, *self, self->spec_, self->host_.local_files(), uri, error,
                             certificate)
             ? TRUE
             : FALSE;
}

gboolean GtkHostWebview::on_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                       GTlsCertificateFlags errors, gpointer data) {
  // The engine refuses the certificate and goes on to "load-failed" with its error, where the page says
  // what was wrong with it.
  auto* self = static_cast<GtkHostWebview*>(data);
  self->refused_certificate_.emplace(uri ? uri : "", certificate_problems(errors));
  return FALSE;
}

void GtkHostWebview::page_process_ended(WebKitWebProcessTerminationReason reason) {
  if (destroyed_ || !view_ || spec_.keep_page) return;
  std::string address = committed_url();
  if (address.empty()) {
    const char* uri = webkit_web_view_get_uri(view_);
    address = uri ? uri : "";
  }
  // A notice whose own process ended before it was shown is not loaded again: a process that cannot
  // start would be started without end. Nothing is loading then, so the next end comes only after a load
  // the user asks for (the bar's reload), which gets the notice again.
  const bool show = !ended_notice_due_;
  if (show && !ended_history_) {
    // The history before the notice takes its entry (a notice that ended in turn keeps the first).
    ended_history_.reset(webkit_web_view_get_session_state(view_));
    ended_back_ = webkit_web_view_can_go_back(view_);
    ended_forward_ = webkit_web_view_can_go_forward(view_);
  }
  answer_page_end(view_, *this, spec_, host_.local_files(), address, reason, show);
  ended_notice_due_ = show;
  if (!show) ended_history_.reset();
}

gboolean GtkHostWebview::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                         gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  return hides_engine_menu(self->spec_, self->committed_url()) ? TRUE : FALSE;
}

GtkWidget* GtkHostWebview::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (!self->new_window_handler_) return nullptr;
  return answer_new_window(view, action, self->new_window_handler_);
}

void GtkHostWebview::on_title(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (!self->spec_.on_title) return;
  const char* title = webkit_web_view_get_title(self->view_);
  self->spec_.on_title(*self, title ? title : "");
}

void GtkHostWebview::on_uri(GObject*, GParamSpec*, gpointer data) {
  static_cast<GtkHostWebview*>(data)->remember_url();
}

gboolean GtkHostWebview::on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (self->destroyed_) return FALSE;
  take_bridge_message(self->host_, {self->label_, self->window_label_, self->committed_url()}, value, reply);
  return TRUE;
}

void GtkHostWebview::on_clipboard_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                          gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (self->destroyed_) return;
  note_clipboard_read(webkit_javascript_result_get_js_value(result), self->clipboard_reader_);
}

gboolean GtkHostWebview::on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                              gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (!self->notification_handler_) return FALSE;
  return self->notification_handler_(page_notification(self->host_, notification)) ? TRUE : FALSE;
}

gboolean GtkHostWebview::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                               gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  return answer_permission(request, self->spec_, self->permission_handlers_, self->committed_url(),
                           self->clipboard_reader_)
             ? TRUE
             : FALSE;
}

gboolean GtkHostWebview::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  return answer_script_dialog(self->dialogs_, view, dialog, self->host_.clock(), self->label_) ? TRUE : FALSE;
}

gboolean GtkHostWebview::on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request,
                                         gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  return answer_sign_in(self->dialogs_, view, request, self->host_.clock(), self->label_) ? TRUE : FALSE;
}

gboolean GtkHostWebview::on_print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  return answer_print(self->dialogs_, self->host_.clock(), self->label_) ? TRUE : FALSE;
}

void GtkHostWebview::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  // A page whose process ended before its load began will not start one: the views held for it are due.
  self->site_.page_started();
  if (self->destroyed_) return;
  // A tab's view shows its notice; the bar's own page is the handler's to load again.
  if (!self->spec_.keep_page) {
    self->page_process_ended(reason);
    return;
  }
  if (!self->spec_.on_page_end) return;
  const PageEndReason why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEndReason::MemoryLimit
                            : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? PageEndReason::Ended
                                                                               : PageEndReason::Crashed;
  self->spec_.on_page_end(*self, {self->committed_url(), why});
}

void GtkHostWebview::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (!self->destroyed_) self->forget();
}

void GtkHostWebview::forget() {
  std::shared_ptr<GtkHostWebview> keep = shared_from_this();  // the registry lets go below
  destroyed_ = true;
  site_.webview_gone(label_);
}

}  // namespace kelvo::platform::gtk
