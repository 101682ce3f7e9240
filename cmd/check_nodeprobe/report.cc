/*
 * Maps a systemd state to the report's word for it using the runner unit state table, or "unknown"
 * when no entry matches.
 */
#include "report.h"

namespace nodeprobe::plugin {

std::span<const SystemdStateName> SystemdStateNames() { return kRunnerUnitStates; }

std::string_view NameOf(SystemdState state) {
  for (const SystemdStateName& entry : kRunnerUnitStates) {
    if (entry.state == state) return entry.label;
  }
  return "unknown";
}

}  // namespace nodeprobe::plugin
