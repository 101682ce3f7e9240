// Linked, beside the command's own main.cc, into a test build of the command
// only (nodeprobe_short_limits): before main runs, every outside command is
// given a time limit of a few seconds instead of the standard one, so that
// the tests of children that never end finish soon. The shipped binary has
// no way to change its limits.
#include <chrono>

#include "command.h"

namespace nodeprobe {

namespace {

[[maybe_unused]] const bool shortLimitsSet = [] {
  CommandLimits limits;
  limits.time = std::chrono::seconds(NODEPROBE_SHORT_TIME_LIMIT_SECONDS);
  SetDefaultCommandLimits(limits);
  return true;
}();

}  // namespace

}  // namespace nodeprobe
