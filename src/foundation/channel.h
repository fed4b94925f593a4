// channel.h: an unbounded channel between threads; it closes when its last sending end is gone.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvo {

template <class T>
class Channel {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    int senders = 0;
    bool receiver_gone = false;
  };

 public:
  // A sending end; copies are further sending ends. Sending never blocks.
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { attach(); }
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender other) {
      std::swap(shared_, other.shared_);
      return *this;
    }
    ~Sender() { reset(); }
    // False when the receiving end is gone (the item is dropped).
    bool send(T item) const {
      if (!shared_) return false;
      {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->receiver_gone) return false;
        shared_->items.push_back(std::move(item));
      }
      shared_->ready.notify_one();
      return true;
    }
    void reset() {
      if (!shared_) return;
      {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        --shared_->senders;
      }
      shared_->ready.notify_all();
      shared_.reset();
    }

   private:
    void attach() {
      if (!shared_) return;
      std::lock_guard<std::mutex> lock(shared_->mutex);
      ++shared_->senders;
    }
    std::shared_ptr<Shared> shared_;
  };

  // The one receiving end.
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!shared_) return;
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->receiver_gone = true;
    }
    // The next item, waiting for it; nothing once every sending end is gone and the queue is empty.
    std::optional<T> receive() {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      shared_->ready.wait(lock, [&] { return !shared_->items.empty() || shared_->senders == 0; });
      if (shared_->items.empty()) return std::nullopt;
      T item = std::move(shared_->items.front());
      shared_->items.pop_front();
      return item;
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace kelvo
