// Linked, in place of standard_limits.cc, into a test build of the command
// only (nodeprobe_short_limits): every outside command gets a time limit of a
// few seconds instead of the standard one, so that the tests of children that
// never end finish soon. The shipped binary has no way to change its limits.
#include <chrono>

#include "run_limits.h"

namespace nodeprobe {

RunLimits BinaryLimits() {
  RunLimits limits;
  limits.command.time = std::chrono::seconds(NODEPROBE_SHORT_TIME_LIMIT_SECONDS);
  return limits;
}

}  // namespace nodeprobe
