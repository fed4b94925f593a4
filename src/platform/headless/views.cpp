// headless/views.cpp: adding, finding and letting go of the headless host's windows and webviews.
#include "platform/headless/views.h"

namespace kelvo::platform::headless {

void Views::add(std::shared_ptr<HeadlessWindow> window) {
  std::lock_guard<std::mutex> lock(mutex_);
  windows_.push_back(std::move(window));
}

void Views::add(std::shared_ptr<HeadlessWebview> webview) {
  std::lock_guard<std::mutex> lock(mutex_);
  webviews_.push_back(std::move(webview));
}

std::shared_ptr<HeadlessWindow> Views::window(std::string_view label) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With duplicate labels, the first one added is returned.
  for (auto& window : windows_)
    if (window->label() == label) return window;
  return nullptr;
}

std::shared_ptr<HeadlessWebview> Views::webview(std::string_view label) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& webview : webviews_)
    if (webview->label() == label) return webview;
  return nullptr;
}

std::vector<std::string> Views::webview_labels() {
  std::vector<std::string> labels;
  std::lock_guard<std::mutex> lock(mutex_);
  // Labels come out in the order the webviews were added.
  for (auto& webview : webviews_) labels.push_back(webview->label());
  return labels;
}

Views::RemovedWindow Views::remove_window(const std::string& label) {
  RemovedWindow removed;
  std::lock_guard<std::mutex> lock(mutex_);
  // Every window with the label is erased. Webviews are matched by the window they belong to, not
  // by their own label.
  std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
  for (auto it = webviews_.begin(); it != webviews_.end();) {
    if ((*it)->window_label() == label) {
      removed.webviews.push_back(*it);
      // erase returns the next element, so the loop does not advance the iterator here.
      it = webviews_.erase(it);
    } else {
      ++it;
    }
  }
  // This is computed even when no window matched, so removing an unknown label from an empty set
  // still reports none_left.
  removed.none_left = windows_.empty();
  return removed;
}

std::shared_ptr<HeadlessWebview> Views::remove_webview(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = webviews_.begin(); it != webviews_.end(); ++it) {
    if ((*it)->label() == label) {
      std::shared_ptr<HeadlessWebview> gone = *it;
      // Only the first webview with the label is removed.
      webviews_.erase(it);
      return gone;
    }
  }
  return nullptr;
}

Views::All Views::remove_all() {
  All all;
  std::lock_guard<std::mutex> lock(mutex_);
  // The swaps leave both lists empty. The caller holds the last references, so destruction happens
  // outside mutex_.
  all.windows.swap(windows_);
  all.webviews.swap(webviews_);
  return all;
}

}  // namespace kelvo::platform::headless
