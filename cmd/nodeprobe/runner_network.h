#pragma once

#include <string>

/// For one running runner service: finds the runner's configuration file and
/// server address and probes the server, printing the hint line when it cannot
/// be reached. Prints nothing else and returns nothing.
void CheckRunnerNetwork(const std::string& runnerService);
