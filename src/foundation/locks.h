// locks.h: Guarded<T>, a mutex around a value that remembers a holder that left by an exception.
#pragma once
#include <exception>
#include <mutex>
#include <utility>

namespace kelvo {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // A held lock. When its holder leaves by an exception, the lock is poisoned for good;
  // every later holder still gets the data, with the mark.
  class Access {
   public:
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    bool poisoned() const { return poisoned_; }
    ~Access() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

   private:
    friend class Guarded;
    explicit Access(Guarded* owner)
        : owner_(owner),
          lock_(owner->mutex_),
          exceptions_(std::uncaught_exceptions()),
          poisoned_(owner->poisoned_) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool poisoned_;
  };

  Access lock() { return Access(this); }
  bool is_poisoned() {
    std::lock_guard<std::mutex> guard(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace kelvo
