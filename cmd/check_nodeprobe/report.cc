#include "report.h"

#include <array>

namespace nodeprobe::plugin {

namespace {

constexpr std::array<SystemdStateName, 9> kStateNames{{
    {SystemdState::Running, "running"},
    {SystemdState::Exited, "exited"},
    {SystemdState::Activating, "activating"},
    {SystemdState::Deactivating, "deactivating"},
    {SystemdState::Reloading, "reloading"},
    {SystemdState::Inactive, "inactive"},
    {SystemdState::Failed, "failed"},
    {SystemdState::Masked, "masked"},
    {SystemdState::NotFound, "not-found"},
}};

}  // namespace

std::span<const SystemdStateName> SystemdStateNames() { return kStateNames; }

std::string_view NameOf(SystemdState state) {
  for (const SystemdStateName& entry : kStateNames) {
    if (entry.state == state) return entry.name;
  }
  return "unknown";
}

}  // namespace nodeprobe::plugin
