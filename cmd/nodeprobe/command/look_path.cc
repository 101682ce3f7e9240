#include "command/look_path.h"

#include <sys/stat.h>

#include <vector>

namespace nodeprobe {

namespace {

// Not a directory and at least one execute bit; whether we may really run it
// is for the start of the program to find out.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Every ":"-separated field, empty ones included ("a:" is "a" and "").
// An empty list has no fields at all, so an empty PATH searches nowhere.
std::vector<std::string_view> SplitEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  if (list.empty()) return entries;
  for (;;) {
    size_t colon = list.find(':');
    entries.push_back(list.substr(0, colon));
    if (colon == std::string_view::npos) return entries;
    list.remove_prefix(colon + 1);
  }
}

std::string JoinEntry(std::string_view entry, std::string_view name) {
  // An empty entry stands for the current directory.
  std::string path(entry.empty() ? std::string_view(".") : entry);
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

Error LookupError(std::string_view name, std::string_view reason) {
  return Error::Of("exec: \"" + std::string(name) + "\": " + std::string(reason));
}

}  // namespace

Result<std::string> LookPath(std::string_view name, const char* pathList) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  for (std::string_view entry : SplitEntries(pathList != nullptr ? pathList : "")) {
    std::string path = JoinEntry(entry, name);
    if (!IsExecutableFile(path)) continue;
    // A program that only the current directory supplies is refused rather
    // than silently run; later entries are not consulted.
    if (entry.empty() || entry.front() != '/') {
      return LookupError(name, "cannot run executable found relative to current directory");
    }
    return path;
  }
  return LookupError(name, "executable file not found in $PATH");
}

}  // namespace nodeprobe
