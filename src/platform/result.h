// result.h: how platform and core operations report success or an error text.
#pragma once
#include <optional>
#include <string>
#include <utility>

namespace kelvo::platform {

// Success, or the error's text (texts of the host and the engine keep their wording).
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status success() { return Status(); }
  static Status failure(std::string error) { return Status(std::move(error)); }
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *error_; }

 private:
  explicit Status(std::string error) : error_(std::move(error)) {}
  std::optional<std::string> error_;
};

// A value, or the error's text.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  static Result failure(std::string error) {
    Result r;
    r.error_ = std::move(error);
    return r;
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  const std::string& error() const { return error_; }
  Status status() const { return ok() ? Status::success() : Status::failure(error_); }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

}  // namespace kelvo::platform
