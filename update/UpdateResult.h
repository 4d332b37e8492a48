#pragma once
// The outcome of an asynchronous update operation: a value or the error that
// the synchronous form would have thrown.
#include <exception>
#include <optional>
#include <utility>

namespace mrf {

template <typename T>
class UpdateResult {
 public:
  static UpdateResult success(T value) {
    UpdateResult r;
    r.value_ = std::move(value);
    return r;
  }
  static UpdateResult failure(std::exception_ptr error) {
    UpdateResult r;
    r.error_ = error ? error : std::make_exception_ptr(std::exception());
    return r;
  }

  bool ok() const { return value_.has_value(); }
  std::exception_ptr error() const { return error_; }
  // The value, or the error rethrown.
  const T& get() const {
    if (!value_) std::rethrow_exception(error_);
    return *value_;
  }

 private:
  UpdateResult() = default;
  std::optional<T> value_;
  std::exception_ptr error_;
};

}  // namespace mrf
