#pragma once

#include <string>
#include <vector>

#include "report.h"

namespace nodeprobe::plugin {

/// Removes every entry whose unit name, as the report has it, matches one of
/// the glob patterns (fnmatch(3) without flags: '*', '?', '[...]' and '\'
/// over the whole name), so that neither it nor its server counts anywhere.
/// The rest keep their order.
void LeaveOutExcluded(std::vector<UnitEntry>& units, const std::vector<std::string>& patterns);

}  // namespace nodeprobe::plugin
