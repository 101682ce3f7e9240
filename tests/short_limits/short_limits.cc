// Linked, in place of standard_limits.cc, into test builds of the commands
// only (nodeprobe_short_limits, nodeprobe_metrics_short_limits): every outside
// command gets a time limit of a few seconds instead of the standard one, and
// every probe phase one of two seconds, so that the tests of children and
// servers that never answer finish soon. The shipped binaries have no way to
// change their limits.
#include <chrono>

#include "common/bounds.h"

namespace nodeprobe {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The short limits, made from the standard ones by naming every field: a
// limit added to any of the values handed down stops this from compiling
// until its short value is chosen here.
RunLimits Shortened(const RunLimits& standard) {
  const auto& [command, probe, threadStack] = standard;
  [[maybe_unused]] const auto& [commandTime, outputBytes] = command;
  [[maybe_unused]] const auto& [connect, tlsHandshake, proxyConnect, responseHeaders, addressMinimum, otherFamily] =
      probe;
  const milliseconds phase = seconds(NODEPROBE_SHORT_PROBE_LIMIT_SECONDS);
  return RunLimits{
      CommandLimits{seconds(NODEPROBE_SHORT_TIME_LIMIT_SECONDS), outputBytes},
      ProbeLimits{phase, phase, phase, phase, milliseconds(500), otherFamily},
      threadStack,
  };
}

}  // namespace

RunLimits BinaryLimits() { return Shortened(RunLimits{}); }

}  // namespace nodeprobe
