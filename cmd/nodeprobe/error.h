#pragma once

#include <string>
#include <utility>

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
