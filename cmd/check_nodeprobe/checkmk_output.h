#pragma once

#include <string>

#include "assessment.h"

namespace nodeprobe::plugin {

/// Local-check lines for the agent's local/ directory: one service for the
/// host, `STATE "nodeprobe" METRICS SUMMARY` (see StatusSummary and
/// HostMetrics; "-" when there is no metric), and one a listed entry that
/// is a unit (none for a not-found one), `STATE "nodeprobe UNIT" METRICS
/// TEXT` with its restarts and certificate days when known. A report that
/// cannot be used gives the host's line alone. Every line is safe text and
/// ends in a newline.
std::string RenderCheckmk(const Assessment& assessment, const Thresholds& thresholds);

}  // namespace nodeprobe::plugin
