// headless/event_loop.h: the headless event loop: posted closures run in order on the thread running it.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/headless/change_signal.h"

namespace kelvo::platform::headless {

// Signals a change when it starts, after every closure and when it has ended.
class EventLoop {
 public:
  explicit EventLoop(ChangeSignal& signal) : signal_(signal) {}
  // Calls on_ready, then runs posted closures in order until quit(); those still queued then are dropped.
  void run(const std::function<void()>& on_ready);
  // Queues the closure; false once quit() was asked or the loop has ended.
  bool post(std::function<void()> task);
  void quit();
  bool running();
  bool ended();

 private:
  ChangeSignal& signal_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false, quit_ = false, ended_ = false;
};

}  // namespace kelvo::platform::headless
