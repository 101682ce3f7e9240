#pragma once

#include <string>

#include "run_record.h"
#include "run_summary.h"

namespace nodeprobe {

/// The record of a run and what the run adds as metrics in the Prometheus
/// text exposition format: every family with its HELP and TYPE lines, units
/// in listing order. Unit names and certificate texts come out as valid
/// UTF-8; of two entries that give the same unit label, the first in listing
/// order is written, since one time series can hold only one of them.
std::string RenderMetrics(const RunRecord& record, const RunSummary& run);

}  // namespace nodeprobe
