#pragma once

#include <set>
#include <string>

namespace nodeprobe {

/// Writes text to a file, replacing it.
void WriteFile(const std::string& path, const std::string& text);
/// The whole file, or "" if it cannot be read.
std::string ReadFile(const std::string& path);
/// The names of the entries of a directory (to see, say, that no temporary
/// file stayed behind).
std::set<std::string> DirectoryEntries(const std::string& directory);

}  // namespace nodeprobe
