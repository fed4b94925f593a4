// headless/change_signal.h: the signal that wakes whoever waits for a change anywhere in the headless world.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kelvo::platform::headless {

// Wakes whoever waits for a change anywhere in the headless world (operations, answers, log lines).
class ChangeSignal {
 public:
  void notify();
  // Evaluates the predicate after every change until it holds; false when the time-out passes first.
  // The time-out only keeps a broken test from hanging; nothing waits for it in a passing test.
  bool wait_until(const std::function<bool()>& predicate,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned long long generation_ = 0;
};

}  // namespace kelvo::platform::headless
