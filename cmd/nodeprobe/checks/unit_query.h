#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "checks/findings.h"
#include "command/command.h"
#include "common/bounds.h"
#include "common/result.h"

namespace nodeprobe {

/// systemctl's arguments for one listed unit: args, then the name exactly as
/// listed, after "--" when it begins with "-" so that it is never read as an
/// option.
std::vector<std::string> UnitArguments(std::vector<std::string> args, const std::string& runnerService);

/// The state `systemctl status` gives one listed unit, run through run
/// within limits: NotRunning when the query fails, Running when its output
/// holds "active (running)", Unknown otherwise.
UnitState QueryUnitStatus(const CommandRunner& run, const std::string& runnerService, const CommandLimits& limits);

/// The arguments of the `systemctl show` that asks for the load, active and
/// sub state, restart count and last activation (in seconds since the epoch)
/// of the units named: every name after "--", in the order given.
std::vector<std::string> ShowArguments(const std::vector<std::string>& runnerServices);

/// The answer of one `systemctl show` for several units cut into each
/// unit's part, in order: the runs of lines between the blank lines.
std::vector<std::string_view> SplitShowAnswer(std::string_view answer);

/// Reads the "Key=Value" lines of one unit's answer. Fails when it names no
/// LoadState; a restart count or time that is missing or unreadable is left
/// out, as is a time of 0 or none (the unit never was active).
Result<UnitProperties> ParseUnitProperties(std::string_view answer);

/// The properties of every listed unit, in order, through run within limits:
/// one `systemctl show` for all of them; only when that call fails, or its
/// answer does not have one part per unit, one call per unit (with "--"
/// only before a name that begins with "-"), so that a name systemctl
/// refuses cannot hide the other units' states. A failed call of a unit's
/// own (including one that ran out of time) gives its error as that unit's
/// properties.
std::vector<UnitShown> ShowUnits(const CommandRunner& run, const std::vector<std::string>& runnerServices,
                                 const CommandLimits& limits);

}  // namespace nodeprobe
