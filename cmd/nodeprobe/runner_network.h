#pragma once

#include <optional>
#include <string>

#include "findings.h"

namespace nodeprobe {

/// For one running runner service: finds the runner's configuration file and
/// server address and probes the server. Nothing when there was nothing to
/// probe (no runner name, no configuration file, no server address).
std::optional<ProbeChecked> CheckRunnerNetwork(const std::string& runnerService);

}  // namespace nodeprobe
