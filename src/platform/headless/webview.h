// headless/webview.h: a headless webview: its state, its operations and the engine hooks it keeps.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/recording.h"
#include "platform/host.h"
#include "platform/webview.h"

namespace kelvo::platform::headless {

// A webview's state as the host keeps it.
struct WebviewState {
  std::string url;
  LogicalRect bounds;
  bool visible = true;
  bool focused = false;
  bool muted = false;
  std::vector<std::string> init_scripts;
  std::vector<std::string> page_scripts;  // the page's own world (with shell_world)
  bool shell_world = false;
  std::optional<std::filesystem::path> data_dir;
  bool host_drop_handling = true;
  bool clipboard_access = false;
  bool has_navigation_guard = false;
  bool notification_requests_answered = false;
};

// What a headless webview tells the host that holds it.
class WebviewOwner {
 public:
  // The webview was closed by the core (UI thread): the host lets it go.
  virtual void webview_closed(const std::string& label) = 0;

 protected:
  ~WebviewOwner() = default;
};

// The webview and its engine in one. Operations run on the UI thread (the host's hop) and are recorded.
// Made in a shared pointer (a posted engine closure keeps the webview alive).
class HeadlessWebview final : public Webview,
                              public WebviewEngine,
                              public std::enable_shared_from_this<HeadlessWebview> {
 public:
  // ui: the host whose UI thread runs every operation.
  HeadlessWebview(Host& ui, Recording& recording, WebviewOwner& owner, std::string window_label,
                  WebviewSpec spec);

  const std::string& label() const override { return label_; }
  std::string window_label() const override { return window_label_; }
  std::string current_url() const override;
  Status set_bounds(const LogicalRect& bounds) override;
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status navigate(const WebviewUrl& url) override;
  Status reload() override;
  Status go_back() override;
  Status go_forward() override;
  Status eval(const std::string& script) override;
  Status eval_in_shell_world(const std::string& script) override;
  Status close() override;
  Status with_engine(std::function<void(WebviewEngine&)> closure) override;

  // Engine hooks.
  Status set_new_window_handler(NewWindowHandler handler) override;
  Status set_notification_handler(NotificationHandler handler) override;
  Status add_permission_handler(PermissionHandler handler) override;
  Status set_muted(bool muted) override;

  // For the host.
  bool closed() const;
  void mark_closed();
  WebviewState state() const;
  void set_url(std::string url);
  const WebviewSpec& spec() const { return spec_; }
  NewWindowHandler new_window_handler();
  NotificationHandler notification_handler();
  std::vector<PermissionHandler> permission_handlers();
  // Drops the handlers (the webview is gone with its window or the host).
  void release_handlers();

 private:
  // Applies the change and records the text on the UI thread, unless the webview is closed.
  template <class Change>
  Status op(std::string text, Change change);

  Host& ui_;
  Recording& recording_;
  WebviewOwner& owner_;
  std::string label_;
  std::string window_label_;
  WebviewSpec spec_;
  mutable std::mutex mutex_;
  WebviewState state_;
  bool closed_ = false;
  NewWindowHandler new_window_;
  NotificationHandler notification_;
  std::vector<PermissionHandler> permissions_;
};

}  // namespace kelvo::platform::headless
