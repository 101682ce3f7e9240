// Linked, beside a command's own main.cc, into test builds of the commands
// only (nodeprobe_short_limits, nodeprobe_metrics_short_limits): before main
// runs, every outside command is given a time limit of a few seconds instead
// of the standard one, and every probe phase one of a second or two, so that
// the tests of children and servers that never answer finish soon. The
// shipped binaries have no way to change their limits.
#include <chrono>

#include "command.h"
#include "probe.h"

namespace nodeprobe {

namespace {

[[maybe_unused]] const bool shortLimitsSet = [] {
  CommandLimits limits;
  limits.time = std::chrono::seconds(NODEPROBE_SHORT_TIME_LIMIT_SECONDS);
  SetDefaultCommandLimits(limits);
  ProbeLimits probe;
  probe.connect = probe.tlsHandshake = probe.proxyConnect = probe.responseHeaders =
      std::chrono::seconds(NODEPROBE_SHORT_PROBE_LIMIT_SECONDS);
  probe.addressMinimum = std::chrono::milliseconds(500);
  SetProcessProbeLimits(probe);
  return true;
}();

}  // namespace

}  // namespace nodeprobe
