#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace nodeprobe {

/// A growable in-memory byte buffer that collects a child's output or feeds
/// its input. Reading from the front drains it.
class Buffer {
 public:
  void Append(std::string_view bytes) { data_.append(bytes); }
  /// The unread content as one string, line ends included.
  const std::string& String() const { return data_; }
  /// Drops the first n unread bytes (they were fed to a child).
  void Consume(size_t n) { data_.erase(0, n); }
  bool empty() const { return data_.empty(); }
  size_t size() const { return data_.size(); }

 private:
  std::string data_;
};

using BufferPtr = std::shared_ptr<Buffer>;

}  // namespace nodeprobe
