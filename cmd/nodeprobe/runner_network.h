#pragma once

#include <optional>
#include <string>

#include "command_limits.h"
#include "findings.h"

namespace nodeprobe {

/// For one running runner service: the address its server is probed at, made
/// from the server address in the runner's configuration file. Nothing when
/// there is nothing to probe (no runner name, no configuration file, no
/// server address). Its outside commands keep within limits.
std::optional<std::string> RunnerProbeAddress(const std::string& runnerService, const CommandLimits& limits);

}  // namespace nodeprobe
