// Linked, in place of standard_limits.cc, into test builds of the commands
// only (nodeprobe_short_limits, nodeprobe_metrics_short_limits): every outside
// command gets a time limit of a few seconds instead of the standard one, and
// every probe phase one of two seconds, so that the tests of children and
// servers that never answer finish soon. The shipped binaries have no way to
// change their limits.
#include <chrono>

#include "run_limits.h"

namespace nodeprobe {

RunLimits BinaryLimits() {
  RunLimits limits;
  limits.command.time = std::chrono::seconds(NODEPROBE_SHORT_TIME_LIMIT_SECONDS);
  limits.probe.connect = limits.probe.tlsHandshake = limits.probe.proxyConnect = limits.probe.responseHeaders =
      std::chrono::seconds(NODEPROBE_SHORT_PROBE_LIMIT_SECONDS);
  limits.probe.addressMinimum = std::chrono::milliseconds(500);
  return limits;
}

}  // namespace nodeprobe
