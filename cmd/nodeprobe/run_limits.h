#pragma once

#include <chrono>
#include <cstddef>

#include "command_limits.h"
#include "probe.h"

namespace nodeprobe {

/// Every bound of one check run, handed down as a value from main: to each
/// outside command, to each probe of a runner's server, and to each thread
/// the run starts (probe workers, name look-ups).
struct RunLimits {
  CommandLimits command;
  ProbeLimits probe;
  std::size_t threadStack = kThreadStackBytes;
};

/// How many probes of runners' servers nodeprobe-metrics runs at the same
/// time, so that one hanging server shared by many runners costs one probe's
/// time, not one per runner. Each costs a thread and its own connections.
/// The name look-ups in flight are bounded by the same number (a look-up
/// that outlived its probe counts until it ends), so such a run has at most
/// 1 + 2 × kMetricsProbesAtOnce threads besides the outside command's child.
inline constexpr std::size_t kMetricsProbesAtOnce = 32;

/// How old a temporary file of nodeprobe-metrics' file writing must be before
/// a later run removes it as the leftover of a killed run: 1 hour 38 minutes,
/// nodeprobe-metrics.service's start time-out (1 hour 36 minutes, made for the
/// worst case of a run) plus the 90 seconds that systemd gives a stopped
/// service before SIGKILL, rounded up to whole minutes. The temporary file is
/// made only at the end of a run, so no run of the service still going has
/// one this old.
inline constexpr std::chrono::seconds kLeftoverFileAge = std::chrono::minutes(98);

/// The limits the binary runs with: the standard ones (RunLimits{}) in the
/// shipped commands, which link standard_limits.cc; a test build links a
/// definition of its own instead. Chosen when the binary is linked, never
/// changed while it runs.
RunLimits BinaryLimits();

}  // namespace nodeprobe
