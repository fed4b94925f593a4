// headless/recording.cpp: appending to and reading the headless host's operation record.
#include "platform/headless/recording.h"

namespace kelvo::platform::headless {

void Recording::record(std::string operation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    operations_.push_back(std::move(operation));
  }
  // The notify comes after the lock is released, so a woken listener that calls operations() does
  // not wait on mutex_.
  signal_.notify();
}

std::vector<std::string> Recording::operations() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can read it while other threads keep recording.
  return operations_;
}

std::vector<std::string> Recording::operations_starting(std::string_view prefix) {
  std::vector<std::string> found;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& op : operations_)
    if (op.starts_with(prefix)) found.push_back(op);
  return found;
}

}  // namespace kelvo::platform::headless
