// gtk/webview.cpp: a child WebKitWebView: creation with its scripts and settings, operations carried to
// the UI thread, the bridge's message handler and the engine hooks.
#include "platform/gtk/webview.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/bridge_message.h"
#include "platform/gtk/download_folder.h"
#include "platform/gtk/file_drop.h"
#include "platform/gtk/window.h"
#include "platform/load_error_page.h"
#include "platform/posix/download_file.h"
#include "text.h"

namespace kelvo::platform::gtk {

namespace {

constexpr const char* kClosedText = "webview closed";

// A page's dialogs shown at once, and how soon one more may follow; the same for its print dialogs.
constexpr std::size_t kDialogBurst = 5;
constexpr std::chrono::milliseconds kDialogInterval{5000};
constexpr std::size_t kPrintBurst = 2;
constexpr std::chrono::milliseconds kPrintInterval{30000};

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
// The text of a page call's answer, {"ok":..., "value" or "error":...}, written without a copy of the value.
std::string reply_text(bool ok, const Json& value) {
  return std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + to_json_text(value) + "}";
}

void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* result = jsc_value_new_from_json(context, text.c_str());
  if (!result) {
    webkit_script_message_reply_return_error_message(reply, "the answer could not be handed to the page");
    return;
  }
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
}

// The start of a page's text, enough for any toast (the core shortens it further), cut between
// characters: the host does not hold a copy of a text of any size a page gives its notification.
std::string text_head(const char* text) {
  constexpr std::size_t kMost = 256 * 1024;
  if (!text) return {};
  return std::string(utf8_head(std::string_view(text, strnlen(text, kMost + 1)), kMost));
}

// The engine answers a request for the notification permission made without the user's click with
// "denied", even where the page's origin has the permission. A page of the origin that has it (or is
// denied it) is answered with what it has, as a browser does; one that has neither asks the engine as
// before. The script runs in the page's own world, so it runs only in the top frame and only for a
// document of that origin: a frame, a blank pop-up or a rewritten document of another origin never runs
// it, and it calls nothing of the page's (an Object.defineProperty a page replaced is never handed its
// function).
std::string permission_answer_script(const std::string& origin) {
  return R"JS((function (origin) {
  "use strict";
  if (window.top !== window || window.location.origin !== origin) return;
  var N = window.Notification;
  if (typeof N !== "function" || typeof N.requestPermission !== "function") return;
  var ask = N.requestPermission;
  var resolved = Promise.resolve.bind(Promise);
  var then = Function.prototype.call.bind(Promise.prototype.then);
  N.requestPermission = function requestPermission(callback) {
    var state = N.permission;
    if (state !== "granted" && state !== "denied") return ask.apply(N, arguments);
    return then(resolved(state), function (answer) {
      if (typeof callback === "function") callback(answer);
      return answer;
    });
  };
})()JS" + to_json_text(Json(origin)) +
         ");\n";
}

// A web notification a page created.
class GtkPageNotification final : public PageNotification {
 public:
  GtkPageNotification(GtkHost& host, WebKitNotification* notification)
      : host_(host),
        title_(text_head(webkit_notification_get_title(notification))),
        body_(text_head(webkit_notification_get_body(notification))),
        notification_(ui_owned(host, g_object_ref(notification), unref_object)) {}
  std::string title() const override { return title_; }
  std::string body() const override { return body_; }
  // WebKit reports the notification shown by itself once the signal is handled.
  void report_shown() override {}
  // Closed while the signal is being handled, it is gone before WebKit would report it shown.
  void drop() override { report_closed(); }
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

// A download the host follows from its destination to its end.
struct DownloadWatch {
  std::weak_ptr<GtkHostWebview> webview;
  DownloadHandler handler;
  std::string url;
  std::filesystem::path path;
  bool refused = false;
  bool failed = false;
  bool taken = false;  // the host made the file empty at `path` for the engine to write over
};

// The file of the download: a name of the suggested one that is free in the download folder, taken
// there now (the engine then writes over that empty file); the plain name when none can be taken, which
// the engine then refuses to write over.
std::filesystem::path download_file(DownloadWatch& watch, const char* suggested) {
  std::filesystem::path folder = download_folder();
  std::string name = posix::plain_file_name(suggested ? suggested : "");
  Result<std::filesystem::path> taken = posix::take_download_file(folder, name);
  watch.taken = taken.ok();
  return taken ? taken.value() : folder / name;
}

// The empty file taken for a download that never wrote it.
void give_back_download_file(DownloadWatch& watch) {
  if (!watch.taken) return;
  watch.taken = false;
  std::error_code error;
  if (std::filesystem::file_size(watch.path, error) == 0 && !error)
    std::filesystem::remove(watch.path, error);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  std::shared_ptr<GtkHostWebview> webview = watch->webview.lock();
  watch->path = download_file(*watch, suggested);
  DownloadEvent started;
  started.kind = DownloadEvent::Kind::Started;
  started.url = watch->url;
  started.path = watch->path;
  if (webview && watch->handler && !watch->handler(*webview, started)) {
    watch->refused = true;
    give_back_download_file(*watch);
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(watch->path.c_str(), nullptr, nullptr);
  if (uri) {
    webkit_download_set_allow_overwrite(download, watch->taken);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    give_back_download_file(*watch);
  }
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  watch->failed = true;
  give_back_download_file(*watch);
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
  var toText = String;
  var here = window.location;
  var key = )JS" +
         key + R"JS(;
  // The message is put together as text: no object holding the key is ever handed to JSON.stringify,
  // whose toJSON look-up would give it to a function the page put on Object.prototype. Only the page's
  // own arguments (and plain strings, which have no toJSON) are stringified.
  function invoke(command, args) {
    var message;
    try {
      var argsText = args === undefined ? "{}" : stringify(args);
      message = '{"key":' + stringify(key) + ',"command":' + stringify(toText(command)) + ',"href":' +
                stringify(toText(here.href)) + (argsText === undefined ? "" : ',"args":' + argsText) + "}";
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

std::string local_page_relay_script() {
  std::string scheme = to_json_text(Json(std::string(kLocalScheme) + ":"));
  return R"JS((function () {
  "use strict";
  // The program's own pages in a view of the shell's world (the offline page in a tab) have no bridge in
  // their world: their calls come as events on the window, are taken here and answered by an event.
  if (window.location.protocol !== )JS" +
         scheme + R"JS() return;
  var invoke = window.__kelvoInvoke;
  if (typeof invoke !== "function") return;
  window.addEventListener("kelvo-desktop:call", function (ev) {
    var detail = ev.detail;
    if (!detail || typeof detail !== "object" || typeof detail.id !== "number" ||
        typeof detail.command !== "string") return;
    ev.preventDefault();
    function answer(reply) {
      reply.id = detail.id;
      window.dispatchEvent(new CustomEvent("kelvo-desktop:answer", { detail: reply }));
    }
    var args = detail.args && typeof detail.args === "object" ? detail.args : {};
    invoke(detail.command, args).then(function (value) {
      answer({ ok: true, value: value === undefined ? null : value });
    }, function (err) {
      answer({ ok: false, error: typeof err === "string" ? err : String(err && err.message || err) });
    });
  }, true);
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
  if (ours->related()) new_view_ = ours->view();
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
  if (spec_.after_first_page) {
    held_window_ = window.weak_from_this();
    host_.hold_until_first_page(weak_from_this());
    return Status::success();
  }
  return make_view(window);
}

void GtkHostWebview::make_held_view() {
  std::shared_ptr<GtkHostWindow> window = held_window_.lock();
  held_window_.reset();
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

Status GtkHostWebview::make_view(GtkHostWindow& window) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // In a view of the shell's world the page's own scripts have no handler to post to, in any frame.
  const char* world = spec_.shell_world ? kShellWorldName : nullptr;
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName,
                                                                              world)) {
    g_object_unref(content);
    return Status::failure("the command bridge could not be registered");
  }
  if (spec_.shell_world && spec_.clipboard_access && spec_.clipboard_pages) {
    std::string clipboard = std::string("script-message-received::") + kClipboardHandlerName;
    g_signal_connect(content, clipboard.c_str(), G_CALLBACK(on_clipboard_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_in_world(content, kClipboardHandlerName,
                                                                              kShellWorldName)) {
      g_object_unref(content);
      return Status::failure("the clipboard handler could not be registered");
    }
  }
  auto add_script = [content](const std::string& text, const char* in_world) {
    WebKitUserScript* script =
        in_world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, in_world,
                                                    nullptr, nullptr)
                 : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(bridge_script(host_.invoke_key()), world);
  if (spec_.shell_world) add_script(local_page_relay_script(), world);
  for (const std::string& text : spec_.init_scripts) add_script(text, world);
  if (spec_.shell_world)
    for (const std::string& text : spec_.page_scripts) add_script(text, nullptr);
  if (!spec_.notification_answer_origin.empty()) {
    std::string text = permission_answer_script(spec_.notification_answer_origin);
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  // With clipboard_pages the engine asks for every read a script makes, which the permission request
  // then decides by the document that reads.
  webkit_settings_set_javascript_can_access_clipboard(settings,
                                                      spec_.clipboard_access && !spec_.clipboard_pages);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (host_.env()("KELVO_GTK_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (spec_.lean) {
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
  }
  // GPU compositing only where there is a GPU: on a software rasterizer it costs the page's process tens
  // of MiB and its first paint time, and draws no better than the engine's own painting.
  if (spec_.lean || !host_.has_gpu())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // A view related to its opener runs the opener's scripts and posts to the opener's bridge, whatever it
  // is made with: only a blank window, which the opening page fills or sends somewhere itself, is made
  // that way. A window for an address is a view of its own that loads the address; the page's handle
  // to it is then empty, as for a link that opens without an opener.
  auto* opener = dynamic_cast<GtkNewWindowRequest*>(spec_.opener.get());
  related_ = opener && opener->opener() && opener->blank();
  GObject* made = nullptr;
  if (related_) {
    made = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener->opener(),
                                 "user-content-manager", content, "settings", settings, nullptr));
  } else {
    made = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                 host_.web_context(spec_.data_dir, spec_.lean), "user-content-manager",
                                 content, "settings", settings, nullptr));
  }
  g_object_unref(settings);
  g_object_unref(content);
  view_ = WEBKIT_WEB_VIEW(made);
  g_object_set_data_full(made, "kelvo-label", g_strdup(label_.c_str()), g_free);

  // A blank view for a page's window has no page of its own to wait for: the opener fills it.
  if (related_) page_committed_ = true;
  GdkRGBA background;
  const std::string& shown =
      page_committed_ && !spec_.page_background.empty() ? spec_.page_background : spec_.background;
  if (!shown.empty() && gdk_rgba_parse(&background, shown.c_str()))
    webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "show-notification", G_CALLBACK(on_show_notification), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  // A page whose process ended before its load began will not start one: the views held for it are due.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     static_cast<GtkHostWebview*>(data)->host_.page_started();
                   }),
                   this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_, "print", G_CALLBACK(on_print), this);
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
    watch_file_drops(GTK_WIDGET(view_), [this](const std::vector<std::filesystem::path>& paths) {
      if (!destroyed_ && spec_.on_file_drop) spec_.on_file_drop(*this, paths);
    });
  }
  g_signal_connect(view_, "destroy", G_CALLBACK(on_destroy), this);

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

void GtkHostWebview::page_fullscreen(bool on) {
  if (std::shared_ptr<GtkHostWindow> window = host_.find_window(window_label_)) window->page_fullscreen(on);
}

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

std::string GtkHostWebview::committed_url() const {
  std::lock_guard<std::mutex> lock(url_mutex_);
  return committed_url_;
}

bool GtkHostWebview::is_own_page(const char* uri) const {
  if (!uri) return false;
  std::string own =
      spec_.url.kind == WebviewUrl::Kind::Local ? local_page_url(spec_.url.value) : spec_.url.value;
  std::string_view target(uri);
  target = target.substr(0, target.find('#'));
  return target == own;
}

bool GtkHostWebview::guard_refuses(const char* uri) {
  if (!uri || !spec_.on_navigation) return false;
  return !spec_.on_navigation(NavigationRequest{uri, true});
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

Status GtkHostWebview::eval(const std::string& script) {
  return on_ui([this, script] {
    // A held view has no document yet: what it would run goes nowhere, as in the engine's first empty one.
    if (!view_) return Status::success();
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
  held_muted_ = muted;
  if (view_) webkit_web_view_set_is_muted(view_, muted);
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
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // The engine does not say here which frame navigates: only a view that keeps its page decides now
    // (for every frame); the guard of the main frame decides once the load starts (below).
    if (!self->spec_.keep_page) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (self->is_own_page(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
      return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // new windows go through "create"
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  if (!self->guard_refuses(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response))))
    return FALSE;  // the engine's own handling
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkHostWebview::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (event == WEBKIT_LOAD_STARTED) self->host_.page_started();
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    // A new document may come: a read begun by the one going away is over.
    self->clipboard_reader_.reset();
    // The main frame's next address, known before any answer: a refused one is stopped here and the
    // page that was shown stays.
    if (self->guard_refuses(webkit_web_view_get_uri(view))) webkit_web_view_stop_loading(view);
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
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
}

gboolean GtkHostWebview::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                        gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  // Not an unreachable address: a load stopped here or by the engine, or an answer that became a
  // download ("Frame load interrupted") or was refused at its response.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
    return FALSE;
  // The main frame failed to reach an address (a host that does not answer, a scheme the engine cannot
  // show): a refused one goes where the guard sends it and the page that was shown stays, without the
  // engine's error page.
  if (self->guard_refuses(uri)) return TRUE;
  // In place of the engine's own error page (its English message on the view's background): the offline
  // page's card naming the host, with a retry link to the address. The document is at that address, as
  // its history entry is, so a reload (the bar's, the link's) loads the address again.
  g_autoptr(GUri) parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  const char* scheme = parsed ? g_uri_get_scheme(parsed) : nullptr;
  const bool web =
      scheme && (g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "http") == 0);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  std::string css;
  if (self->host_.local_files()) {
    LocalResponse sheet = self->host_.local_files()("/offline.css");
    if (sheet.status == 200) css = std::move(sheet.body);
  }
  std::string page = load_error_page(host ? host : "", web ? uri : "", css);
  webkit_web_view_load_alternate_html(self->view_, page.c_str(), uri, web ? uri : nullptr);
  return TRUE;
}

gboolean GtkHostWebview::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                         gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  // The program's own pages (the bar, the offline page) have no engine menu (back, forward, reload).
  if (self->spec_.keep_page) return TRUE;
  std::string committed = self->committed_url();
  return committed.rfind(std::string(kLocalScheme) + ":", 0) == 0 ? TRUE : FALSE;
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
  (void)view;
  PermissionRequest asked{permission_kind(request), self->committed_url(), std::nullopt};
  if (asked.kind == PermissionKind::ClipboardRead && self->spec_.clipboard_pages) {
    // Only the read the shell's world announced, once; a frame's read, or one made past the page script,
    // has no document here and is refused.
    asked.document_url = std::exchange(self->clipboard_reader_, std::nullopt);
    if (!asked.document_url || !self->spec_.clipboard_pages(*asked.document_url) ||
        !self->spec_.clipboard_pages(asked.page_url)) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
  }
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

namespace {
// The first characters of a posted string, where the bridge script writes the key.
std::string message_start(JSCValue* value) {
  JSCValue* start =
      jsc_value_object_invoke_method(value, "slice", G_TYPE_INT, 0, G_TYPE_INT, 512, G_TYPE_NONE);
  char* text = start ? jsc_value_to_string(start) : nullptr;
  std::string out = text ? text : "";
  g_free(text);
  if (start) g_object_unref(start);
  return out;
}
}  // namespace

gboolean GtkHostWebview::on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (self->destroyed_) return FALSE;
  InvokeRequest request;
  if (!jsc_value_is_string(value)) {
    request.message_error = std::string(kMalformedBridgeMessage);  // nothing the bridge script sends
  } else if (std::string start = message_start(value);
             !bridge_message_has_key(start, self->host_.invoke_key())) {
    // Not from the bridge script (a frame of any origin can post): dropped unread, whatever its size.
    request.invoke_key = bridge_message_key(start);
  } else if (JSCValue* length = jsc_value_object_get_property(value, "length");
             !length || jsc_value_to_double(length) > static_cast<double>(kMaxBridgeMessageBytes)) {
    // Too long to be read at all: only its start is looked at, for the key.
    if (length) g_object_unref(length);
    request.invoke_key = bridge_message_key(start);
    request.message_error = std::string(kBridgeMessageTooLarge);
  } else {
    g_object_unref(length);
    char* text = jsc_value_to_string(value);
    request = read_bridge_message_head(text ? std::string_view(text) : std::string_view());
    g_free(text);
  }
  request.webview_label = self->label_;
  request.window_label = self->window_label_;
  request.page_url = self->committed_url();

  GtkHost& host = self->host_;
  std::shared_ptr<void> held_reply = ui_owned(host, webkit_script_message_reply_ref(reply), unref_reply);
  std::shared_ptr<void> held_context =
      ui_owned(host, g_object_ref(jsc_value_get_context(value)), unref_object);
  Responder responder([&host, held_reply, held_context](bool ok, const Json& answer) {
    // Written on the thread that answers: an answer of many megabytes (dropped files) is not copied and
    // serialised on the UI thread.
    auto text = std::make_shared<const std::string>(reply_text(ok, answer));
    auto deliver = [held_reply, held_context, text] {
      send_reply(static_cast<WebKitScriptMessageReply*>(held_reply.get()),
                 static_cast<JSCContext*>(held_context.get()), *text);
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

void GtkHostWebview::on_clipboard_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                          gpointer data) {
  // "begin " and a document's address, or "end"; only the shell's own script world can post here.
  constexpr double kMostBytes = 16 * 1024;
  auto* self = static_cast<GtkHostWebview*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (self->destroyed_ || !value || !jsc_value_is_string(value)) return;
  g_autoptr(JSCValue) length = jsc_value_object_get_property(value, "length");
  if (!length || jsc_value_to_double(length) > kMostBytes) return;
  g_autofree char* text = jsc_value_to_string(value);
  std::string_view note = text ? std::string_view(text) : std::string_view();
  constexpr std::string_view kBegin = "begin ";
  if (note.substr(0, kBegin.size()) == kBegin)
    self->clipboard_reader_ = std::string(note.substr(kBegin.size()));
  else
    self->clipboard_reader_.reset();
}

gboolean GtkHostWebview::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (self->may_open(self->dialog_budget_, kDialogBurst, kDialogInterval, "iletişim kutuları"))
    return FALSE;  // the engine's own dialog
  // Answered as if dismissed: a confirm is refused, a prompt gives nothing, leaving the page is allowed.
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

gboolean GtkHostWebview::on_print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (self->may_open(self->print_budget_, kPrintBurst, kPrintInterval, "yazdırma istekleri"))
    return FALSE;  // the engine's print dialog
  return TRUE;
}

bool GtkHostWebview::may_open(CallBudget& budget, std::size_t burst, std::chrono::milliseconds interval,
                              const char* what) {
  bool first_refusal = false;
  if (take_from_budget(budget, host_.clock().now(), burst, interval, first_refusal)) return true;
  if (first_refusal) std::fprintf(stderr, "%s: sayfanın %s bir süre gösterilmiyor\n", label_.c_str(), what);
  return false;
}

void GtkHostWebview::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkHostWebview*>(data);
  if (!self->destroyed_) self->forget();
}

void GtkHostWebview::forget() {
  std::shared_ptr<GtkHostWebview> keep = shared_from_this();  // the registry lets go below
  destroyed_ = true;
  host_.webview_destroyed(label_);
}

}  // namespace kelvo::platform::gtk
