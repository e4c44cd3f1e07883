// Status and StatusOr<T>: the result of an operation that can fail.
//
// An error carries a code, which callers branch on (a missing file is not a
// broken one), and the text that the user eventually sees (an HTTP reply, a
// log line), built once where the fault is found. Operations return these
// values instead of throwing; no exception crosses a subsystem boundary.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace orvanta {

enum class StatusCode {
  kOk,
  kNotFound,         // what was asked for does not exist: a file, a record
  kInvalidArgument,  // the input cannot be used as it is: a malformed file or body
  kTooLarge,         // the input is beyond a size bound
  kUnavailable,      // the system or a peer failed or cannot be reached: I/O, network
  kInternal,         // a fault of the program itself
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // success

  static Status NotFound(std::string message) {
    return Status(StatusCode::kNotFound, std::move(message));
  }
  static Status InvalidArgument(std::string message) {
    return Status(StatusCode::kInvalidArgument, std::move(message));
  }
  static Status TooLarge(std::string message) {
    return Status(StatusCode::kTooLarge, std::move(message));
  }
  static Status Unavailable(std::string message) {
    return Status(StatusCode::kUnavailable, std::move(message));
  }
  static Status Internal(std::string message) {
    return Status(StatusCode::kInternal, std::move(message));
  }
  // The same code with another text: for wrapping an error in context.
  Status WithMessage(std::string message) const { return Status(code_, std::move(message)); }

  bool ok() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  bool IsNotFound() const { return code_ == StatusCode::kNotFound; }
  // The error text; empty for success.
  const std::string& message() const { return message_; }

 private:
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {
    assert(code != StatusCode::kOk);
  }

  StatusCode code_ = StatusCode::kOk;
  std::string message_;
};

// A value or the error that prevented it. Reaching for the value of an error
// is a programming fault: it asserts in debug builds.
template <typename T>
class [[nodiscard]] StatusOr {
 public:
  StatusOr(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  StatusOr(Status status) : status_(std::move(status)) { assert(!status_.ok()); }  // NOLINT

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  StatusCode code() const { return status_.code(); }
  const std::string& message() const { return status_.message(); }

  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*value_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace orvanta
