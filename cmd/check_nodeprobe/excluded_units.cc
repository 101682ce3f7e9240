/*
 * Drops report entries whose unit name matches any --exclude glob, erasing in place so the
 * remaining entries keep their order.
 */
#include "excluded_units.h"

#include <fnmatch.h>

#include <algorithm>

namespace nodeprobe::plugin {

void LeaveOutExcluded(std::vector<UnitEntry>& units, const std::vector<std::string>& patterns) {
  // With no patterns nothing can match, so the scan is skipped.
  if (patterns.empty()) return;
  std::erase_if(units, [&patterns](const UnitEntry& unit) {
    return std::any_of(patterns.begin(), patterns.end(), [&unit](const std::string& pattern) {
      return ::fnmatch(pattern.c_str(), unit.name.c_str(), 0) == 0;
    });
  });
}

}  // namespace nodeprobe::plugin
