#pragma once

// The states a listed runner unit is reported in, and their words: the
// metrics' state label and the JSON report's state field, which
// check_nodeprobe reads back, all from this one table.

#include <array>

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

/// Every state with its word, in the enumeration's order, which is the order
/// the series and the plugin's performance data are written in.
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

}  // namespace nodeprobe
