#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bounds.h"
#include "findings.h"
#include "result.h"

namespace nodeprobe {

/// systemctl's arguments for one listed unit: args, then the name exactly as
/// listed, after "--" when it begins with "-" so that it is never read as an
/// option.
std::vector<std::string> UnitArguments(std::vector<std::string> args, const std::string& runnerService);

/// The arguments of the one `systemctl show` that asks for a unit's load,
/// active and sub state, restart count and last activation (in seconds since
/// the epoch); a name that begins with "-" comes after "--".
std::vector<std::string> ShowArguments(const std::string& runnerService);

/// Reads the "Key=Value" lines of that query. Fails when the answer names no
/// LoadState; a restart count or time that is missing or unreadable is left
/// out, as is a time of 0 or none (the unit never was active).
Result<UnitProperties> ParseUnitProperties(std::string_view answer);

/// Runs the query for one listed unit within limits. A failed run (including
/// one that ran out of time) gives its error as the properties.
UnitShown ShowUnit(const std::string& runnerService, CommandLimits limits);

}  // namespace nodeprobe
