// headless/engine_requests.h: the new-window request and page notification a headless engine hands out.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/change_signal.h"
#include "platform/webview.h"

namespace kelvo::platform::headless {

// How the engine answers new-window requests: with a deferral (the handler may return first) or
// needing the new view before the handler returns.
enum class NewWindowMode { Deferral, Immediate };

// A new-window request as the engine saw it.
class HeadlessNewWindowRequest final : public NewWindowRequest {
 public:
  HeadlessNewWindowRequest(std::string uri, bool can_defer, ChangeSignal* signal)
      : uri_(std::move(uri)), can_defer_(can_defer), signal_(signal) {}
  Result<std::string> uri() const override { return uri_; }
  bool can_defer() const override { return can_defer_; }
  Status defer() override;
  // Only a headless webview made with this request as its opener.
  Status set_new_window(Webview& webview) override;
  Status mark_handled() override;
  Status complete() override;
  // What happened to it.
  bool deferred();
  bool handled();
  bool completed();
  std::optional<std::string> new_window();

 private:
  std::mutex mutex_;
  std::string uri_;
  bool can_defer_;
  bool deferred_ = false, handled_ = false, completed_ = false;
  std::optional<std::string> new_window_;
  ChangeSignal* signal_;
};

class HeadlessNotification final : public PageNotification {
 public:
  HeadlessNotification(std::string title, std::string body)
      : title_(std::move(title)), body_(std::move(body)) {}
  std::string title() const override { return title_; }
  std::string body() const override { return body_; }
  void report_shown() override;
  void report_clicked() override;
  void report_closed() override;
  std::vector<std::string> reports();  // "shown", "clicked", "closed" in order

 private:
  std::string title_, body_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

}  // namespace kelvo::platform::headless
