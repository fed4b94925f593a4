// headless/engine_requests.cpp: what becomes of a headless new-window request and page notification.
#include "platform/headless/engine_requests.h"

#include "platform/headless/webview.h"

namespace kelvo::platform::headless {

// Fails and changes nothing when the request was made without deferral; the host makes such
// requests in Immediate mode.
Status HeadlessNewWindowRequest::defer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!can_defer_) return Status::failure("this engine offers no deferral");
  deferred_ = true;
  return Status::success();
}

// The webview must be a HeadlessWebview whose spec names this very request as its opener; anything
// else is refused before the lock is taken. Until completion, a later call replaces the recorded
// label.
Status HeadlessNewWindowRequest::set_new_window(Webview& webview) {
  auto* headless = dynamic_cast<HeadlessWebview*>(&webview);
  if (headless == nullptr || headless->spec().opener.get() != this) {
    return Status::failure("the webview was not created for this request");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (completed_) return Status::failure("the request is already complete");
    new_window_ = webview.label();
  }
  // The signal is raised only after the request's own lock is released, so a waiter's predicate
  // can call new_window() or handled() without blocking on it.
  if (signal_) signal_->notify();
  return Status::success();
}

Status HeadlessNewWindowRequest::mark_handled() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (completed_) return Status::failure("the request is already complete");
    handled_ = true;
  }
  if (signal_) signal_->notify();
  return Status::success();
}

// Completion counts only after an earlier defer(): without one the call still succeeds and
// signals, but completed() stays false. Once completed, set_new_window and mark_handled fail.
Status HeadlessNewWindowRequest::complete() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (deferred_) completed_ = true;
  }
  if (signal_) signal_->notify();
  return Status::success();
}

bool HeadlessNewWindowRequest::deferred() {
  std::lock_guard<std::mutex> lock(mutex_);
  return deferred_;
}
bool HeadlessNewWindowRequest::handled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return handled_;
}
bool HeadlessNewWindowRequest::completed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return completed_;
}
std::optional<std::string> HeadlessNewWindowRequest::new_window() {
  std::lock_guard<std::mutex> lock(mutex_);
  return new_window_;
}

// Reports are appended in call order, and repeated calls are kept as repeats.
void HeadlessNotification::report_shown() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back("shown");
}
void HeadlessNotification::report_clicked() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back("clicked");
}
void HeadlessNotification::report_closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back("closed");
}
std::vector<std::string> HeadlessNotification::reports() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

}  // namespace kelvo::platform::headless
