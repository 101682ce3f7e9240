#pragma once

#include <optional>

#include "checks/findings.h"
#include "checks/runner_unit_state.h"

namespace nodeprobe {

/// The state systemd's answer stands for: the load state first (an entry
/// that is no unit, a masked one, one that cannot be loaded), then the
/// active state, with an active unit whose process has exited told apart.
/// Nothing for a state outside the set.
std::optional<RunnerUnitState> StateOf(const UnitProperties& properties);

}  // namespace nodeprobe
