#include "unit_state.h"

#include <string_view>

namespace nodeprobe {

namespace {

std::optional<RunnerUnitState> ByLabel(std::string_view label) {
  for (const RunnerUnitStateName& name : kRunnerUnitStates) {
    if (label == name.label) return name.state;
  }
  return std::nullopt;
}

}  // namespace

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
  for (const char* word : {"activating", "deactivating", "reloading", "inactive", "failed"}) {
    if (properties.activeState == word) return ByLabel(word);
  }
  return std::nullopt;
}

}  // namespace nodeprobe
