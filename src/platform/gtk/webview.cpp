// gtk/webview.cpp: a child WebKitWebView: creation with its scripts and settings, operations carried to
// the UI thread, the bridge's message handler and the engine hooks.
#include "platform/gtk/webview.h"

#include <cmath>

#include "platform/gtk/window.h"

namespace kelvo::platform::gtk {

namespace {

constexpr const char* kClosedText = "webview closed";

// Holds a reference to an engine object and lets it go on the UI thread (dropped when the loop is gone).
std::shared_ptr<void> ui_owned(GtkHost& host, void* object, void (*unref)(void*)) {
  return std::shared_ptr<void>(object, [&host, unref](void* held) {
    if (host.on_ui_thread()) {
      unref(held);
      return;
    }
    (void)host.post([held, unref] { unref(held); });
  });
}

void unref_object(void* object) {
  g_object_unref(object);
}
void unref_reply(void* reply) {
  webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(reply));
}

// What a page's invoke gets back: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const Json& value) {
  Json answer = Json::object();
  answer["ok"] = ok;
  answer[ok ? "value" : "error"] = value;
  std::string text = to_json_text(answer);
  JSCValue* result = jsc_value_new_from_json(context, text.c_str());
  if (!result) {
    webkit_script_message_reply_return_error_message(reply, "the answer could not be handed to the page");
    return;
  }
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
}

// A web notification a page created.
class GtkPageNotification final : public PageNotification {
 public:
  GtkPageNotification(GtkHost& host, WebKitNotification* notification)
      : host_(host),
        title_(webkit_notification_get_title(notification) ? webkit_notification_get_title(notification)
                                                           : ""),
        body_(webkit_notification_get_body(notification) ? webkit_notification_get_body(notification) : ""),
        notification_(ui_owned(host, g_object_ref(notification), unref_object)) {}
  std::string title() const override { return title_; }
  std::string body() const override { return body_; }
  // WebKit reports the notification shown by itself once the signal is handled.
  void report_shown() override {}
  void report_clicked() override {
    run([](WebKitNotification* n) { webkit_notification_clicked(n); });
  }
  void report_closed() override {
    run([](WebKitNotification* n) { webkit_notification_close(n); });
  }

 private:
  void run(void (*operation)(WebKitNotification*)) {
    std::shared_ptr<void> held = notification_;
    auto task = [held, operation] { operation(static_cast<WebKitNotification*>(held.get())); };
    if (host_.on_ui_thread())
      task();
    else
      (void)host_.post(task);
  }
  GtkHost& host_;
  std::string title_, body_;
  std::shared_ptr<void> notification_;
};

PermissionKind permission_kind(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::ClipboardRead;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return PermissionKind::Media;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Geolocation;
  return PermissionKind::Other;
}

std::string lowercase_scheme(const char* uri) {
  std::string scheme;
  if (!uri) return scheme;
  for (const char* c = uri; *c && *c != ':'; ++c) scheme.push_back(static_cast<char>(g_ascii_tolower(*c)));
  return scheme;
}

// A download the host follows from its destination to its end.
struct DownloadWatch {
  std::weak_ptr<GtkHostWebview> webview;
  DownloadHandler handler;
  std::string url;
  std::filesystem::path path;
  bool refused = false;
  bool failed = false;
};

std::filesystem::path download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder && *folder) return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// The suggested name as one plain file name.
std::string safe_file_name(const char* suggested) {
  std::string name = suggested ? suggested : "";
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  std::shared_ptr<GtkHostWebview> webview = watch->webview.lock();
  watch->path = download_folder() / safe_file_name(suggested);
  DownloadEvent started;
  started.kind = DownloadEvent::Kind::Started;
  started.url = watch->url;
  started.path = watch->path;
  if (webview && watch->handler && !watch->handler(*webview, started)) {
    watch->refused = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(watch->path.c_str(), nullptr, nullptr);
  if (uri) {
    webkit_download_set_destination(download, uri);
    g_free(uri);
  }
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadWatch*>(data)->failed = true;
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  if (watch->refused) return;
  std::shared_ptr<GtkHostWebview> webview = watch->webview.lock();
  if (!webview || !watch->handler) return;
  DownloadEvent finished;
  finished.kind = DownloadEvent::Kind::Finished;
  finished.url = watch->url;
  finished.success = !watch->failed;
  const char* destination = webkit_download_get_destination(download);
  if (destination) {
    gchar* file = g_filename_from_uri(destination, nullptr, nullptr);
    finished.path = std::filesystem::path(file ? file : destination);
    g_free(file);
  } else if (!watch->path.empty()) {
    finished.path = watch->path;
  }
  watch->handler(*webview, finished);
}

}  // namespace

// --- The bridge script ---------------------------------------------------------------------------------

std::optional<std::string> bridge_args_text(std::string_view message) {
  std::size_t i = 0;
  const std::size_t n = message.size();
  const auto skip_space = [&] {
    while (i < n && (message[i] == ' ' || message[i] == '\t' || message[i] == '\n' || message[i] == '\r'))
      ++i;
  };
  const auto skip_string = [&] {  // at the opening quote
    for (++i; i < n && message[i] != '"'; ++i)
      if (message[i] == '\\') ++i;
    ++i;
  };
  const auto skip_value = [&] {
    if (i < n && message[i] == '"') return skip_string();
    if (i < n && (message[i] == '{' || message[i] == '[')) {
      int depth = 0;
      while (i < n) {
        const char c = message[i];
        if (c == '"') {
          skip_string();
          continue;
        }
        ++i;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return;
      }
      return;
    }
    while (i < n && message[i] != ',' && message[i] != '}' && message[i] != ' ' && message[i] != '\t' &&
           message[i] != '\n' && message[i] != '\r')
      ++i;
  };
  if (message.substr(0, 3) == "\xEF\xBB\xBF") i = 3;  // a byte-order mark, which the parser skips too
  skip_space();
  if (i >= n || message[i] != '{') return std::nullopt;
  ++i;
  std::optional<std::string> found;
  for (;;) {
    skip_space();
    if (i >= n || message[i] != '"') break;
    const std::size_t key_start = i;
    skip_string();
    const Json key = Json::parse(message.substr(key_start, i - key_start), nullptr, false);
    skip_space();
    if (i >= n || message[i] != ':') break;
    ++i;
    skip_space();
    const std::size_t value_start = i;
    skip_value();
    if (i > n) break;
    if (key.is_string() && key.get<std::string>() == "args")
      found = std::string(message.substr(value_start, i - value_start));
    skip_space();
    if (i >= n || message[i] != ',') break;
    ++i;
  }
  return found;
}

std::string bridge_script(std::string_view invoke_key) {
  // The key is 64 hexadecimal digits; written as a JSON string it cannot leave its literal.
  std::string key = to_json_text(Json(std::string(invoke_key)));
  std::string handler = to_json_text(Json(std::string(kBridgeHandlerName)));
  return R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[)JS" +
         handler + R"JS(];
  if (!handler || typeof handler.postMessage !== "function") return;
  // Taken before any page script runs, so a page cannot change what the bridge calls.
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var then = Function.prototype.call.bind(Promise.prototype.then);
  var reject = Promise.reject.bind(Promise);
  var key = )JS" +
         key + R"JS(;
  function invoke(command, args) {
    var message;
    try {
      message = stringify({ key: key, command: String(command), args: args === undefined ? {} : args });
    } catch (err) {
      return reject(err);
    }
    return then(post(message), function (answer) {
      if (answer && answer.ok === true) return answer.value;
      throw answer ? answer.error : "no answer";
    });
  }
  Object.defineProperty(window, "__kelvoInvoke", { value: invoke, writable: false, configurable: false });

  // The drag area: elements marked data-drag-area="deep" (with their descendants) or "true" / "" (the
  // element itself) move the window when pressed and dragged, and maximize or restore it on a double
  // press; "false" and controls (buttons, fields, links) keep their own clicks.
  var CONTROLS = "button,input,select,textarea,a[href],label,[contenteditable],[role=button]";
  function inDragArea(target) {
    for (var el = target; el && el.nodeType === 1; el = el.parentElement) {
      var value = el.getAttribute("data-drag-area");
      if (value === "false") return false;
      if (value === "deep") return true;
      if (value === "" || value === "true") return el === target;
      if (el.matches(CONTROLS)) return false;
    }
    return false;
  }
  function ignore() {}
  var pending = false;
  window.addEventListener("mousedown", function (e) {
    pending = false;
    if (e.button !== 0 || !inDragArea(e.target)) return;
    if (e.detail === 2) {
      then(invoke("window.toggle_maximize_internal", {}), null, ignore);
      return;
    }
    pending = true;
  }, true);
  window.addEventListener("mousemove", function (e) {
    if (!pending) return;
    pending = false;
    if ((e.buttons & 1) === 1) then(invoke("window.start_drag", {}), null, ignore);
  }, true);
  window.addEventListener("mouseup", function () { pending = false; }, true);
})();
)JS";
}

// --- New-window requests ---------------------------------------------------------------------------------

Status GtkNewWindowRequest::defer() {
  return Status::failure("this engine cannot defer a new-window request");
}

Status GtkNewWindowRequest::set_new_window(Webview& webview) {
  auto* ours = dynamic_cast<GtkHostWebview*>(&webview);
  if (!ours || !ours->view()) return Status::failure("not a webview of this host");
  new_view_ = ours->view();
  return Status::success();
}

Status GtkNewWindowRequest::mark_handled() {
  return Status::success();  // without a new view the engine opens nothing
}

Status GtkNewWindowRequest::complete() {
  return Status::success();
}

// --- The webview -------------------------------------------------------------------------------------------

GtkHostWebview::GtkHostWebview(GtkHost& host, std::string window_label, WebviewSpec spec)
    : host_(host), label_(spec.label), window_label_(std::move(window_label)), spec_(std::move(spec)) {}

GtkHostWebview::~GtkHostWebview() = default;

Status GtkHostWebview::create(GtkHostWindow& window) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName,
                                                                              nullptr)) {
    g_object_unref(content);
    return Status::failure("the command bridge could not be registered");
  }
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), this);
  std::vector<std::string> scripts{bridge_script(host_.invoke_key())};
  scripts.insert(scripts.end(), spec_.init_scripts.begin(), spec_.init_scripts.end());
  for (const std::string& text : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, spec_.clipboard_access);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (host_.env()("KELVO_GTK_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (spec_.lean) {
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  auto* opener = dynamic_cast<GtkNewWindowRequest*>(spec_.opener.get());
  GObject* made = nullptr;
  if (opener && opener->opener()) {
    made = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener->opener(),
                                 "user-content-manager", content, "settings", settings, nullptr));
  } else {
    made = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_.web_context(spec_.data_dir),
                                 "user-content-manager", content, "settings", settings, nullptr));
  }
  g_object_unref(settings);
  g_object_unref(content);
  view_ = WEBKIT_WEB_VIEW(made);
  g_object_set_data_full(made, "kelvo-label", g_strdup(label_.c_str()), g_free);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "show-notification", G_CALLBACK(on_show_notification), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(on_destroy), this);

  const LogicalRect& b = spec_.bounds;
  gtk_layout_put(GTK_LAYOUT(window.layout()), GTK_WIDGET(view_), static_cast<int>(std::lround(b.x)),
                 static_cast<int>(std::lround(b.y)));
  gtk_widget_set_size_request(GTK_WIDGET(view_), std::max(1, static_cast<int>(std::lround(b.width))),
                              std::max(1, static_cast<int>(std::lround(b.height))));
  gtk_widget_show(GTK_WIDGET(view_));
  if (spec_.focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
  // A view made for a page's new window is loaded by the engine with the page's request.
  if (opener && opener->opener()) return Status::success();
  return load(spec_.url);
}

Status GtkHostWebview::on_ui(std::function<Status()> operation) {
  std::shared_ptr<GtkHostWebview> self = shared_from_this();
  return host_.run_on_ui([self, operation] {
    if (self->destroyed_) return Status::failure(kClosedText);
    return operation();
  });
}

Status GtkHostWebview::load(const WebviewUrl& url) {
  std::string address = url.kind == WebviewUrl::Kind::Local ? local_page_url(url.value) : url.value;
  webkit_web_view_load_uri(view_, address.c_str());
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

Status GtkHostWebview::set_bounds(const LogicalRect& bounds) {
  return on_ui([this, bounds] {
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
    gtk_widget_show(GTK_WIDGET(view_));
    return Status::success();
  });
}

Status GtkHostWebview::hide() {
  return on_ui([this] {
    gtk_widget_hide(GTK_WIDGET(view_));
    return Status::success();
  });
}

Status GtkHostWebview::focus() {
  return on_ui([this] {
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return Status::success();
  });
}

Status GtkHostWebview::close() {
  return on_ui([this] {
    gtk_widget_destroy(GTK_WIDGET(view_));
    return Status::success();
  });
}

Status GtkHostWebview::navigate(const WebviewUrl& url) {
  return on_ui([this, url] { return load(url); });
}

Status GtkHostWebview::eval(const std::string& script) {
  return on_ui([this, script] {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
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
  webkit_web_view_set_is_muted(view_, muted);
  return Status::success();
}

void GtkHostWebview::on_download_started(WebKitDownload* download) {
  auto* watch = new DownloadWatch;
  watch->webview = weak_from_this();
  watch->handler = spec_.on_download;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  watch->url = uri ? uri : "";
  g_object_set_data_full(G_OBJECT(download), "kelvo-watch", watch,
                         [](gpointer data) { delete static_cast<DownloadWatch*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), watch);
}

// --- Signals -----------------------------------------------------------------------------------------------

gboolean GtkHostWebview::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (!self->spec_.on_navigation) return FALSE;
  const char* uri = nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // The engine does not say here which frame navigates. Web addresses are decided when the main
    // frame's response arrives (below); other schemes (mail, telephone, ...) leave the page at once.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string scheme = lowercase_scheme(uri);
    if (scheme == "http" || scheme == "https" || scheme == "blob" || scheme == "data") return FALSE;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  } else {
    return FALSE;  // new windows go through "create"
  }
  if (!uri) return FALSE;
  if (self->spec_.on_navigation(NavigationRequest{uri, true})) return FALSE;  // the engine's own handling
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* GtkHostWebview::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (!self->new_window_handler_) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto pending = std::make_shared<GtkNewWindowRequest>(uri ? uri : "", view);
  (void)self->new_window_handler_(pending);
  WebKitWebView* made = pending->new_view();
  return made ? GTK_WIDGET(made) : nullptr;
}

gboolean GtkHostWebview::on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                              gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (!self->notification_handler_) return FALSE;
  auto page = std::make_shared<GtkPageNotification>(self->host_, notification);
  return self->notification_handler_(page) ? TRUE : FALSE;
}

gboolean GtkHostWebview::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                               gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  PermissionRequest asked{permission_kind(request), uri ? uri : ""};
  PermissionDecision decision = PermissionDecision::Default;
  if (self->spec_.on_permission) decision = self->spec_.on_permission(asked);
  for (std::size_t i = 0; decision == PermissionDecision::Default && i < self->permission_handlers_.size();
       ++i)
    decision = self->permission_handlers_[i](asked);
  if (decision == PermissionDecision::Grant) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  if (decision == PermissionDecision::Deny) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  return FALSE;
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
  Json message;
  std::string message_text;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message_text = text ? text : "";
    message = Json::parse(message_text, nullptr, false);
    g_free(text);
  }
  if (!message.is_object() || !message.contains("key") || !message["key"].is_string() ||
      !message.contains("command") || !message["command"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  InvokeRequest request;
  request.command = message["command"].get<std::string>();
  request.invoke_key = message["key"].get<std::string>();
  request.args = message.contains("args") ? message["args"] : Json::object();
  request.args_text = bridge_args_text(message_text);
  request.webview_label = self->label_;
  request.window_label = self->window_label_;
  const char* uri = webkit_web_view_get_uri(self->view_);
  request.page_url = uri ? uri : "";

  GtkHost& host = self->host_;
  std::shared_ptr<void> held_reply = ui_owned(host, webkit_script_message_reply_ref(reply), unref_reply);
  std::shared_ptr<void> held_context =
      ui_owned(host, g_object_ref(jsc_value_get_context(value)), unref_object);
  Responder responder([&host, held_reply, held_context](bool ok, const Json& answer) {
    auto deliver = [held_reply, held_context, ok, answer] {
      send_reply(static_cast<WebKitScriptMessageReply*>(held_reply.get()),
                 static_cast<JSCContext*>(held_context.get()), ok, answer);
    };
    if (host.on_ui_thread())
      deliver();
    else
      (void)host.post(deliver);
  });
  if (host.command_handler())
    host.command_handler()(request, responder);
  else
    responder.reject("no command handler");
  return TRUE;
}

void GtkHostWebview::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (self->destroyed_) return;
  std::shared_ptr<GtkHostWebview> keep = self->shared_from_this();  // the registry lets go below
  self->destroyed_ = true;
  self->host_.webview_destroyed(self->label_);
}

}  // namespace kelvo::platform::gtk
