// gtk/notifications.cpp: a page's web notifications handed to the core, and the answer to a page that asks
// for a notification permission its origin already has or is denied.
#include "platform/gtk/notifications.h"

#include <cstring>

#include "foundation/json.h"
#include "foundation/text.h"
#include "platform/gtk/ui_owned.h"

namespace kelvo::platform::gtk {

namespace {

// The start of a page's text, enough for any toast (the core shortens it further), cut between
// characters: the host does not hold a copy of a text of any size a page gives its notification.
std::string text_head(const char* text) {
  constexpr std::size_t kMost = 256 * 1024;
  if (!text) return {};
  return std::string(utf8_head(std::string_view(text, strnlen(text, kMost + 1)), kMost));
}

// A web notification a page created.
class GtkPageNotification final : public PageNotification {
 public:
  GtkPageNotification(Host& host, WebKitNotification* notification)
      : host_(host),
        title_(text_head(webkit_notification_get_title(notification))),
        body_(text_head(webkit_notification_get_body(notification))),
        notification_(
            ui_owned(host, static_cast<WebKitNotification*>(g_object_ref(notification)), g_object_unref)) {}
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
    std::shared_ptr<WebKitNotification> held = notification_;
    auto task = [held, operation] { operation(held.get()); };
    if (host_.on_ui_thread())
      task();
    else
      (void)host_.post(task);
  }
  Host& host_;
  std::string title_, body_;
  std::shared_ptr<WebKitNotification> notification_;
};

}  // namespace

std::shared_ptr<PageNotification> page_notification(Host& host, WebKitNotification* notification) {
  return std::make_shared<GtkPageNotification>(host, notification);
}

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

}  // namespace kelvo::platform::gtk
