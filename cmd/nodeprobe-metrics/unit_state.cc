#include "unit_state.h"

namespace nodeprobe {

std::optional<RunnerUnitState> StateOf(const UnitProperties& properties) {
  const std::string& load = properties.loadState;
  if (load == "not-found") return RunnerUnitState::NotFound;
  if (load == "masked") return RunnerUnitState::Masked;
  if (load == "bad-setting" || load == "error") return RunnerUnitState::Failed;
  if (properties.activeState == "active") {
    return properties.subState == "exited" ? RunnerUnitState::Exited : RunnerUnitState::Running;
  }
  // Every other active state that systemd names is reported by its own word;
  // "running", "exited", "masked" and "not-found" are no active states.
  for (RunnerUnitState state : {RunnerUnitState::Activating, RunnerUnitState::Deactivating, RunnerUnitState::Reloading,
                                RunnerUnitState::Inactive, RunnerUnitState::Failed}) {
    if (properties.activeState == WordOf(state)) return state;
  }
  return std::nullopt;
}

}  // namespace nodeprobe
