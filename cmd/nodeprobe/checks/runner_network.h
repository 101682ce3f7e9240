#pragma once

#include <optional>
#include <string>

#include "checks/runner_config.h"
#include "command/command.h"
#include "common/bounds.h"

namespace nodeprobe {

/// The address at which the network check of one running runner service
/// probes the runner's server: the server address in the runner's
/// configuration file (read through run, its commands within limits, once
/// pathExists says the file is there) made into its storage endpoint.
/// Nothing when there is nothing to probe (no runner name, no configuration
/// file, no server address): the runner is then passed over in silence.
std::optional<std::string> RunnerProbeAddress(const std::string& runnerService, const CommandRunner& run,
                                              const PathCheck& pathExists, const CommandLimits& limits);

}  // namespace nodeprobe
