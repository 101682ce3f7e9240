// Linked into the shipped commands only (not into the core library): their
// limits are the standard ones.
#include "common/bounds.h"

namespace nodeprobe {

RunLimits BinaryLimits() { return RunLimits{}; }

}  // namespace nodeprobe
