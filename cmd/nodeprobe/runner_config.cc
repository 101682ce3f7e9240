// Placeholder; replaced by the real implementation.
#include "runner_config.h"
// An empty name makes RunnerProbeAddress return nothing, so CheckRunnerNetwork skips the runner.
std::optional<std::string> RunnerName(std::string_view) { return {}; }
std::string RunnerConfigPath(std::string_view) { return {}; }
std::optional<std::string> ServerAddress(std::string_view) { return {}; }
std::pair<bool, Error> PathExists(const std::string&) { return {false, {}}; }
