#pragma once

#include <cstddef>

#include "command_limits.h"
#include "probe_limits.h"

namespace nodeprobe {

/// Every bound of one check run, handed down as a value from main: to each
/// outside command, and to each probe of a runner's server.
struct RunLimits {
  CommandLimits command;
  ProbeLimits probe;
};

/// How many probes of runners' servers nodeprobe-metrics runs at the same
/// time, so that one hanging server shared by many runners costs one probe's
/// time, not one per runner. Each costs a thread and its own connections.
inline constexpr std::size_t kMetricsProbesAtOnce = 32;

/// The limits the binary runs with: the standard ones (RunLimits{}) in the
/// shipped commands, which link standard_limits.cc; a test build links a
/// definition of its own instead. Chosen when the binary is linked, never
/// changed while it runs.
RunLimits BinaryLimits();

}  // namespace nodeprobe
