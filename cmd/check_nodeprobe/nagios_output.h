#pragma once

#include <cstddef>
#include <string>

#include "assessment.h"

namespace nodeprobe::plugin {

/// The most bytes of plugin output: well under the 8 KB that Nagios keeps
/// of a plugin's output.
inline constexpr std::size_t kNagiosOutputBytes = 4000;

/// The plugin output: "NODEPROBE STATE - summary | performance data" (see
/// StatusSummary; every number on this line, none after it, and no ';' before
/// the '|'), then a line a failed step and a line a listed entry, worst state
/// first and otherwise in listing order ("[CRITICAL] runner-be-x.service:
/// inactive; restart with systemctl restart runner-be-x.service"). When the
/// lines would pass maxBytes, the last line says how many were left out.
/// Every line ends in a newline.
std::string RenderNagios(const Assessment& assessment, const Thresholds& thresholds,
                         std::size_t maxBytes = kNagiosOutputBytes);

}  // namespace nodeprobe::plugin
