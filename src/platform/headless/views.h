// headless/views.h: the windows and webviews the headless host holds, by label, in creation order.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless/webview.h"
#include "platform/headless/window.h"

namespace kelvo::platform::headless {

// Any thread; nothing is called on a window or webview under its lock.
class Views {
 public:
  void add(std::shared_ptr<HeadlessWindow> window);
  void add(std::shared_ptr<HeadlessWebview> webview);
  std::shared_ptr<HeadlessWindow> window(std::string_view label);
  std::shared_ptr<HeadlessWebview> webview(std::string_view label);
  std::vector<std::string> webview_labels();

  struct RemovedWindow {
    std::vector<std::shared_ptr<HeadlessWebview>> webviews;  // the window's, let go with it
    bool none_left = false;                                  // no window is held any more
  };
  RemovedWindow remove_window(const std::string& label);
  // The webview let go, or nullptr when none has the label.
  std::shared_ptr<HeadlessWebview> remove_webview(const std::string& label);
  struct All {
    std::vector<std::shared_ptr<HeadlessWindow>> windows;
    std::vector<std::shared_ptr<HeadlessWebview>> webviews;
  };
  // Lets every window and webview go (the host's end).
  All remove_all();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  std::vector<std::shared_ptr<HeadlessWebview>> webviews_;
};

}  // namespace kelvo::platform::headless
