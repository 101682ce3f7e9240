#pragma once

#include <cstddef>
#include <string>

#include "assessment.h"
#include "plugin_bounds.h"

namespace nodeprobe::plugin {

/// The host's status in one line of safe text without ';', as the status
/// line shows it after "NODEPROBE STATE - ": why the report cannot be used;
/// or the problems, worst class first, each class once with its count and
/// its first few units or servers ("1 of 4 runners down (runner-be-x.service),
/// 1 server unreachable (https://ci.example.net:443)"); or, with no problem,
/// what was found ("4 runners: 3 running, 1 masked, 2 servers reachable").
/// Classes of the same state keep the order of ProblemKind. The thresholds
/// are those the assessment was made with. Cut to maxBytes, ending in "..."
/// when cut.
std::string StatusSummary(const Assessment& assessment, const Thresholds& thresholds,
                          std::size_t maxBytes = kSummaryBytes);

}  // namespace nodeprobe::plugin
