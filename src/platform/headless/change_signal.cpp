// headless/change_signal.cpp: waking and waiting on the headless world's change signal.
#include "platform/headless/change_signal.h"

namespace kelvo::platform::headless {

void ChangeSignal::notify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
  }
  changed_.notify_all();
}

// The generation is read before the predicate, so a notify between the check and the wait changes
// it and ends the wait at once instead of being missed. At the deadline the predicate is checked
// once more and its answer returned.
bool ChangeSignal::wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    unsigned long long seen;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen = generation_;
    }
    if (predicate()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return generation_ != seen; })) {
      lock.unlock();
      return predicate();
    }
  }
}

}  // namespace kelvo::platform::headless
