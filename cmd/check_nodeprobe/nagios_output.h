#pragma once

#include <cstddef>
#include <string>

#include "assessment.h"
#include "plugin_bounds.h"

namespace nodeprobe::plugin {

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
