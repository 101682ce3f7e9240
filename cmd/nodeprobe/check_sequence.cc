// Placeholder; replaced by the real implementation.
#include "check_sequence.h"
HostCheckOutcome RunHostChecks() { return HostCheckOutcome::Completed; }
