/*
 * Whole-file helpers for tests, built on standard streams and std::filesystem.
 */
#include "files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace nodeprobe {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened yields no characters, so the result is "".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> DirectoryEntries(const std::string& directory) {
  std::set<std::string> names;
  // directory_iterator throws for a missing directory and leaves out "." and "..".
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

}  // namespace nodeprobe
