#include "distinct_name.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <unordered_set>

#include "plugin_bounds.h"
#include "safe_text.h"

namespace nodeprobe::plugin {

namespace {

constexpr std::size_t kDigestDigits = 16;

// FNV-1a over the listed bytes: stable from run to run, which a monitoring
// system needs to keep a service's history.
std::string Digest(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3;
  }
  char text[kDigestDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string Told(std::string_view name) {
  if (IsSafeText(name)) return std::string(name);
  return SafeText(name, kShownTextBytes - kDigestDigits - 1) + " " + Digest(name);
}

}  // namespace

std::vector<std::string> DistinctNames(const std::vector<std::string_view>& listed) {
  std::vector<std::string> names;
  // Views of the names made so far: reserved at once, so they stay put.
  names.reserve(listed.size());
  std::unordered_set<std::string_view> taken;
  // The last counter of each told name that met another, so that many
  // entries of one name cost no more than as many of different names.
  std::map<std::string, int> counters;
  for (const std::string_view name : listed) {
    std::string distinct = Told(name);
    if (taken.contains(distinct)) {
      const std::string told = distinct;
      int& counter = counters.try_emplace(told, 1).first->second;
      while (taken.contains(distinct)) distinct = told + " +" + std::to_string(++counter);
    }
    names.push_back(std::move(distinct));
    taken.insert(names.back());
  }
  return names;
}

}  // namespace nodeprobe::plugin
