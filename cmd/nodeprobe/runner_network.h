#pragma once

#include <optional>
#include <string>

#include "bounds.h"
#include "ordered_report.h"

namespace nodeprobe {

/// The network check of one running runner service: finds the server address
/// in the runner's configuration file and hands the probe of its storage
/// endpoint to report, where what the probe finds takes this runner's place.
/// Passes over the runner in silence when there is nothing to probe (no
/// runner name, no configuration file, no server address). Its outside
/// commands keep within limits. False once the report can no longer be
/// delivered.
bool CheckRunnerNetwork(OrderedReport& report, const std::string& runnerService, const CommandLimits& limits);

}  // namespace nodeprobe
