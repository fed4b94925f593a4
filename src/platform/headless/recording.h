// headless/recording.h: the operations the core asked of the headless host in order, and those that fail.
#pragma once
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless/change_signal.h"

namespace kelvo::platform::headless {

// Every window, webview, engine, tray and component operation as one line of text ("window.show main"),
// and the operations a test scripted to fail ("window.create", "webview.create bar").
class Recording {
 public:
  Recording(std::set<std::string> failing, ChangeSignal& signal)
      : failing_(std::move(failing)), signal_(signal) {}
  // Appends the operation and signals the change.
  void record(std::string operation);
  bool fails(const std::string& operation) const { return failing_.count(operation) != 0; }
  std::vector<std::string> operations();
  // The operations whose text begins with the prefix.
  std::vector<std::string> operations_starting(std::string_view prefix);

 private:
  const std::set<std::string> failing_;
  ChangeSignal& signal_;
  std::mutex mutex_;
  std::vector<std::string> operations_;
};

}  // namespace kelvo::platform::headless
