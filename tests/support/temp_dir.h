#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nodeprobe {

/// A directory made for one test under the system's temporary directory and
/// removed with everything in it when the object goes. Throws when it cannot
/// be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// path() + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  /// The same, as a path, for std::filesystem calls.
  std::filesystem::path operator/(std::string_view name) const { return std::filesystem::path(path_) / name; }

 private:
  std::string path_;
};

}  // namespace nodeprobe
