#pragma once

#include <array>
#include <optional>

#include "findings.h"

namespace nodeprobe {

/// The states a listed unit is reported in, one series each.
enum class RunnerUnitState {
  Running,
  Exited,
  Activating,
  Deactivating,
  Reloading,
  Inactive,
  Failed,
  Masked,
  NotFound,
};

struct RunnerUnitStateName {
  RunnerUnitState state;
  const char* label;
};

/// Every state with its label value, in the order the series are written.
inline constexpr std::array<RunnerUnitStateName, 9> kRunnerUnitStates{{
    {RunnerUnitState::Running, "running"},
    {RunnerUnitState::Exited, "exited"},
    {RunnerUnitState::Activating, "activating"},
    {RunnerUnitState::Deactivating, "deactivating"},
    {RunnerUnitState::Reloading, "reloading"},
    {RunnerUnitState::Inactive, "inactive"},
    {RunnerUnitState::Failed, "failed"},
    {RunnerUnitState::Masked, "masked"},
    {RunnerUnitState::NotFound, "not-found"},
}};

/// The state systemd's answer stands for: the load state first (an entry
/// that is no unit, a masked one, one that cannot be loaded), then the
/// active state, with an active unit whose process has exited told apart.
/// Nothing for a state outside the set.
std::optional<RunnerUnitState> StateOf(const UnitProperties& properties);

}  // namespace nodeprobe
