// headless/event_loop.cpp: running, posting to and ending the headless event loop.
#include "platform/headless/event_loop.h"

namespace kelvo::platform::headless {

// running_ is set and signalled before on_ready runs on this thread, so a test waiting for
// running() is released first, and on_ready always runs before any posted closure.
void EventLoop::run(const std::function<void()>& on_ready) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
  }
  signal_.notify();
  on_ready();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Quitting wins over queued work: once quit_ is set, the loop stops even with closures still
      // waiting.
      wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (quit_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // The closure runs outside the lock, so it may post further closures or call quit() itself.
    task();
    // The closure and what it captured are destroyed before the change is signalled, so a waiter
    // never sees the change while those captures still exist.
    task = nullptr;
    signal_.notify();
  }
  // Leftovers are swapped out and destroyed outside the lock, after ended_ is set. A destructor
  // that posts is then refused instead of blocking on the mutex.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    running_ = false;
    dropped.swap(queue_);
  }
  dropped.clear();
  signal_.notify();
}

bool EventLoop::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Refused as soon as quit() is asked, even while run() is still finishing its current closure.
    if (ended_ || quit_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void EventLoop::quit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
}

bool EventLoop::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

bool EventLoop::ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

}  // namespace kelvo::platform::headless
