#pragma once

#include <optional>
#include <string>

#include "findings.h"
#include "run_limits.h"

namespace nodeprobe {

/// For one running runner service: finds the runner's configuration file and
/// server address and probes the server. Nothing when there was nothing to
/// probe (no runner name, no configuration file, no server address). Its
/// outside commands and the probe keep within limits.
std::optional<ProbeChecked> CheckRunnerNetwork(const std::string& runnerService, const RunLimits& limits);

}  // namespace nodeprobe
