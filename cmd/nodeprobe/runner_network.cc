// Placeholder; replaced by the real implementation.
#include "runner_network.h"
void CheckRunnerNetwork(const std::string&) {}
