#pragma once

#include <string>
#include <utility>
#include <variant>

namespace nodeprobe {

/// An error as a value: empty on success, otherwise the text that a report
/// prints when it shows the failure.
class Error {
 public:
  Error() = default;
  static Error Of(std::string text) { return Error(std::move(text), true); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return failed_; }
  const std::string& text() const { return text_; }

 private:
  Error(std::string text, bool failed) : text_(std::move(text)), failed_(failed) {}
  std::string text_;
  bool failed_ = false;
};

/// The outcome of an operation that makes a value: the value, or the error
/// (by default an Error, which must then be a failure) that kept it from
/// being made. There is no conversion to bool, since Error's own bool means
/// "failed": ask ok(). The value may be read only when ok(), the error only
/// when not.
template <typename T, typename E = Error>
class Result {
 public:
  Result(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : outcome_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return outcome_.index() == 0; }

  T& value() & { return std::get<0>(outcome_); }
  const T& value() const& { return std::get<0>(outcome_); }
  T&& value() && { return std::get<0>(std::move(outcome_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return std::get<1>(outcome_); }

  /// The value, or `fallback` when there is none.
  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> outcome_;
};

}  // namespace nodeprobe
