#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace nodeprobe {

/// Finds the program `name` the way a shell-less exec does: a name holding a
/// "/" is used as it is; any other is searched in the ":"-separated entries
/// of pathList (null when PATH is unset). A first match in a relative entry
/// is refused, even when a later entry holds the program too. Gives the path
/// to run, or why there is none ("exec: \"x\": executable file not found in $PATH").
Result<std::string> LookPath(std::string_view name, const char* pathList);

}  // namespace nodeprobe
