// headless/events.cpp: the events a test raises through the headless host, each handled on the UI thread.
#include "platform/headless/host.h"

#include "platform/headless/op_text.h"

namespace kelvo::platform::headless {

// ---------------------------------------------------------------------------------------------------
// The loop and page calls

bool HeadlessHost::wait_idle() {
  // The closure does nothing; the result tells only whether call_on_ui managed to run it on the UI
  // thread.
  Result<bool> done = call_on_ui([] { return true; });
  return done.ok();
}

// The outcome is shared with the responder, so it outlives this call. A handler may keep the
// responder and answer later, and a test then waits on the signal for outcome->answered.
std::shared_ptr<InvokeOutcome> HeadlessHost::invoke(std::string_view webview_label, std::string page_url,
                                                    std::string command, Json args,
                                                    std::optional<std::string> invoke_key,
                                                    std::optional<std::string> args_text) {
  auto outcome = std::make_shared<InvokeOutcome>();
  InvokeRequest request;
  request.command = std::move(command);
  request.webview_label = std::string(webview_label);
  // The window label starts as "main" and is replaced on the UI thread when the webview label
  // names a known webview.
  request.window_label = "main";
  request.page_url = std::move(page_url);
  // An explicit key lets a test send a key other than the host's own; without one, the host's key
  // is used.
  request.invoke_key = invoke_key ? *invoke_key : Host::invoke_key();
  request.args = std::move(args);
  request.args_text = std::move(args_text);
  // The answer is stored under the outcome's mutex, and the change is signalled only after that
  // lock is released.
  Responder responder([this, outcome](bool ok, const Json& value) {
    {
      std::lock_guard<std::mutex> lock(outcome->mutex);
      outcome->answered = true;
      outcome->ok = ok;
      outcome->value = value;
    }
    signal_.notify();
  });
  (void)call_on_ui([&] {
    // With no command handler installed, the request is rejected at once, so the outcome is always
    // answered in that case.
    if (auto webview = views_.webview(request.webview_label)) request.window_label = webview->window_label();
    if (command_handler())
      command_handler()(request, responder);
    else
      responder.reject("no command handler");
    return true;
  });
  return outcome;
}

// ---------------------------------------------------------------------------------------------------
// Windows

void HeadlessHost::resize(std::string_view window_label, PhysicalSize size) {
  (void)call_on_ui([&] {
    // An unknown window label makes the event a no-op. Otherwise the window's inner size is set
    // before Resized is delivered, so handlers reading the window see the new size.
    auto window = views_.window(window_label);
    if (!window) return false;
    window->set_inner(size, std::nullopt);
    WindowEvent event;
    event.kind = WindowEvent::Kind::Resized;
    event.size = size;
    window->deliver(event);
    return true;
  });
}

void HeadlessHost::move(std::string_view window_label, PhysicalPosition position) {
  (void)call_on_ui([&] {
    // The position is stored before Moved is delivered, for the same reason as in resize.
    auto window = views_.window(window_label);
    if (!window) return false;
    window->set_position(position);
    WindowEvent event;
    event.kind = WindowEvent::Kind::Moved;
    event.position = position;
    window->deliver(event);
    return true;
  });
}

void HeadlessHost::change_scale(std::string_view window_label, double scale, PhysicalSize size) {
  (void)call_on_ui([&] {
    // The size and the scale are stored together before ScaleFactorChanged is delivered, so the
    // event and the window agree.
    auto window = views_.window(window_label);
    if (!window) return false;
    window->set_inner(size, scale);
    WindowEvent event;
    event.kind = WindowEvent::Kind::ScaleFactorChanged;
    event.size = size;
    event.scale_factor = scale;
    window->deliver(event);
    return true;
  });
}

void HeadlessHost::page_fullscreen(std::string_view window_label, bool on) {
  (void)call_on_ui([&] {
    auto window = views_.window(window_label);
    if (!window) return false;
    // The event is recorded before the window changes, so the record line comes before any lines
    // its handlers write.
    record(std::string("event.page_fullscreen ") + std::string(window_label) + (on ? " true" : " false"));
    window->set_page_fullscreen(on);
    return true;
  });
}

bool HeadlessHost::request_close(std::string_view window_label) {
  // A handler that sets close_prevented keeps the window open, and no "window.closed" line is
  // written. Otherwise the close is recorded and the window destroyed. False covers a prevented
  // close, an unknown label and a failed UI call.
  Result<bool> closed = call_on_ui([&] {
    auto window = views_.window(window_label);
    if (!window) return false;
    record("event.close_requested " + std::string(window_label));
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    window->deliver(event);
    if (event.close_prevented) return false;
    record("window.closed " + std::string(window_label));
    window->destroy();
    return true;
  });
  return closed.ok() && *closed;
}

// ---------------------------------------------------------------------------------------------------
// Webviews and their engines

void HeadlessHost::change_title(std::string_view webview_label, std::string title) {
  (void)call_on_ui([&] {
    // The title is recorded even when the spec has no on_title hook.
    auto webview = views_.webview(webview_label);
    if (!webview) return false;
    record("event.title " + std::string(webview_label) + " " + title);
    if (webview->spec().on_title) webview->spec().on_title(*webview, title);
    return true;
  });
}

bool HeadlessHost::navigate_page(std::string_view webview_label, std::string url, bool main_frame) {
  // Navigation is allowed when the spec has no on_navigation hook. A frame that is not the main
  // frame is recorded with " subframe", as in "event.navigation v1 <url> subframe -> cancelled".
  // Only an allowed main-frame navigation changes the URL and fires on_address.
  Result<bool> allowed = call_on_ui([&] {
    auto webview = views_.webview(webview_label);
    if (!webview) return false;
    NavigationRequest request{url, main_frame};
    bool go = !webview->spec().on_navigation || webview->spec().on_navigation(request);
    record("event.navigation " + std::string(webview_label) + " " + url + (main_frame ? "" : " subframe") +
           (go ? " -> allowed" : " -> cancelled"));
    if (go && main_frame) {
      webview->set_url(url);
      if (webview->spec().on_address) webview->spec().on_address(*webview, url);
    }
    return go;
  });
  return allowed.ok() && *allowed;
}

void HeadlessHost::end_page(std::string_view webview_label, PageEnd end) {
  (void)call_on_ui([&] {
    // Recorded with the end's URL whether or not an on_page_end hook is set.
    auto webview = views_.webview(webview_label);
    if (!webview) return false;
    record("event.page_end " + std::string(webview_label) + " " + end.url);
    if (webview->spec().on_page_end) webview->spec().on_page_end(*webview, end);
    return true;
  });
}

void HeadlessHost::fail_load(std::string_view webview_label, LoadFailure failure) {
  (void)call_on_ui([&] {
    // Recorded with the failed URL whether or not an on_load_failure hook is set.
    auto webview = views_.webview(webview_label);
    if (!webview) return false;
    record("event.load_failed " + std::string(webview_label) + " " + failure.url);
    if (webview->spec().on_load_failure) webview->spec().on_load_failure(*webview, failure);
    return true;
  });
}

std::shared_ptr<HeadlessNewWindowRequest> HeadlessHost::request_new_window(std::string_view webview_label,
                                                                           std::string uri) {
  // The request is made before the UI call and returned, so the test can later defer, complete or
  // inspect it. Whether it can be deferred follows options_.new_window_mode.
  auto request = std::make_shared<HeadlessNewWindowRequest>(
      uri, options_.new_window_mode == NewWindowMode::Deferral, &signal_);
  (void)call_on_ui([&] {
    auto webview = views_.webview(webview_label);
    if (!webview) return false;
    record("event.new_window " + std::string(webview_label) + " " + uri);
    NewWindowHandler handler = webview->new_window_handler();
    // Without a handler, only the engine's default is recorded. With one, the answer line shows
    // the status, the opened window label (or "-"), and whether the request was handled and
    // deferred at the moment the handler returned.
    if (!handler) {
      record("engine.new_window_default " + std::string(webview_label));
      return true;
    }
    Status status = handler(request);
    std::optional<std::string> opened = request->new_window();
    record("engine.new_window_answer " + std::string(webview_label) + " status=" +
           (status ? std::string("ok") : "error:" + status.error()) + " window=" + opened.value_or("-") +
           " handled=" + yes_no(request->handled()) + " deferred=" + yes_no(request->deferred()));
    return true;
  });
  return request;
}

bool HeadlessHost::download(std::string_view webview_label, DownloadEvent event) {
  // Any kind other than Started is recorded as " finished". Without an on_download hook the
  // download is allowed.
  Result<bool> allowed = call_on_ui([&] {
    auto webview = views_.webview(webview_label);
    if (!webview) return false;
    record("event.download " + std::string(webview_label) +
           (event.kind == DownloadEvent::Kind::Started ? " started" : " finished"));
    if (!webview->spec().on_download) return true;
    return webview->spec().on_download(*webview, event);
  });
  return allowed.ok() && *allowed;
}

bool HeadlessHost::press_plain_control(std::string_view window_label, std::string_view button) {
  // False when the window is unknown or has no plain controls. "minimize" and "maximize" pick
  // their handlers, and any other button name picks on_close. A missing handler still counts as a
  // press.
  Result<bool> pressed = call_on_ui([&] {
    auto window = views_.window(window_label);
    std::optional<PlainControls> controls = window ? window->plain_controls() : std::nullopt;
    if (!controls) return false;
    record("event.plain_control " + std::string(window_label) + " " + std::string(button));
    const std::function<void()>& handler = button == "minimize"   ? controls->on_minimize
                                           : button == "maximize" ? controls->on_toggle_maximize
                                                                  : controls->on_close;
    if (handler) handler();
    return true;
  });
  return pressed.ok() && *pressed;
}

void HeadlessHost::drop_files(std::string_view webview_label, std::vector<std::filesystem::path> paths,
                              double x, double y) {
  (void)call_on_ui([&] {
    auto webview = views_.webview(webview_label);
    if (!webview) return false;
    // The record line shows only how many paths were dropped; the paths and the drop point reach
    // the hook in a FileDrop.
    record("event.drop " + std::string(webview_label) + " " + std::to_string(paths.size()));
    if (webview->spec().on_file_drop) webview->spec().on_file_drop(*webview, FileDrop{paths, x, y});
    return true;
  });
}

std::pair<bool, std::shared_ptr<HeadlessNotification>> HeadlessHost::notify_page(
    std::string_view webview_label, std::string title, std::string body) {
  // The notification is returned even when unhandled, so a test can still read its reports. The
  // first value is true only when a handler exists and returns true.
  auto notification = std::make_shared<HeadlessNotification>(std::move(title), std::move(body));
  Result<bool> handled = call_on_ui([&] {
    auto webview = views_.webview(webview_label);
    if (!webview) return false;
    record("event.notification " + std::string(webview_label));
    NotificationHandler handler = webview->notification_handler();
    return handler ? handler(notification) : false;
  });
  return {handled.ok() && *handled, notification};
}

PermissionDecision HeadlessHost::request_permission(std::string_view webview_label, PermissionKind kind,
                                                    std::string page_url,
                                                    std::optional<std::string> document_url) {
  // The spec's on_permission is asked first. If it answers Default, the registered handlers are
  // asked in order until one gives another answer. The final decision is recorded, and Default is
  // returned for an unknown webview or a failed UI call.
  Result<PermissionDecision> decision = call_on_ui([&] {
    auto webview = views_.webview(webview_label);
    if (!webview) return PermissionDecision::Default;
    PermissionRequest request{kind, page_url, document_url};
    PermissionDecision answer = PermissionDecision::Default;
    if (webview->spec().on_permission) answer = webview->spec().on_permission(request);
    if (answer == PermissionDecision::Default) {
      for (auto& handler : webview->permission_handlers()) {
        answer = handler(request);
        if (answer != PermissionDecision::Default) break;
      }
    }
    record("event.permission " + std::string(webview_label) + " " + permission_name(kind) + " " + page_url +
           " -> " + decision_name(answer));
    return answer;
  });
  return decision.ok() ? *decision : PermissionDecision::Default;
}

// ---------------------------------------------------------------------------------------------------
// The tray

bool HeadlessHost::raise_tray_event(const TrayIconEvent& event) {
  // The tray event is recorded before it is raised; the result is false when nothing received it
  // or the UI call failed.
  Result<bool> delivered = call_on_ui([&] {
    record("event.tray " + tray_event_text(event));
    return tray_.raise(event);
  });
  return delivered.ok() && *delivered;
}

bool HeadlessHost::choose_tray_item(std::string id) {
  // The menu choice is recorded before the tray looks up the item, so even an id it rejects
  // appears in the recording.
  Result<bool> delivered = call_on_ui([&] {
    record("event.tray_menu " + id);
    return tray_.choose(id);
  });
  return delivered.ok() && *delivered;
}

// ---------------------------------------------------------------------------------------------------
// The process: a second start, a quit signal

void HeadlessHost::start_second_instance(std::vector<std::string> args, std::string cwd) {
  // The arguments and working directory are encoded with handover_text and go through the same
  // path as a message from another process.
  hand_over_message(handover_text(cwd, args));
}

void HeadlessHost::hand_over_message(std::string message, uint32_t tag) {
  // A wrong tag or an empty message is ignored. Otherwise the message is cut to kHandoverMaxBytes
  // before parsing, so an oversized message is read only up to that limit.
  if (tag != kHandoverTag || message.empty()) return;
  Handover handover = read_handover(std::string_view(message).substr(0, kHandoverMaxBytes));
  (void)call_on_ui([&] {
    // The callback is copied under its mutex and called after the lock is released, so the
    // callback itself may replace the registered callback.
    SecondInstanceCallback callback;
    {
      std::lock_guard<std::mutex> lock(second_instance_mutex_);
      callback = second_instance_;
    }
    if (callback) callback(*this, handover.args, handover.cwd);
    return true;
  });
}

void HeadlessHost::send_quit_signal(QuitSignal signal) {
  (void)call_on_ui([&] {
    // Terminate is recorded as "SIGTERM" and any other signal as "SIGINT", before the host's quit
    // handling runs.
    record(std::string("event.quit_signal ") + (signal == QuitSignal::Terminate ? "SIGTERM" : "SIGINT"));
    quit_signal(signal);
    return true;
  });
}

}  // namespace kelvo::platform::headless
