#pragma once

#include <string>

namespace nodeprobe {

/// The C library's text for errnum with its first letter in lower case,
/// e.g. "permission denied".
std::string SystemErrorText(int errnum);

/// The C library's name for a signal with its first letter in lower case,
/// e.g. "killed", "terminated".
std::string SystemSignalText(int signal);

}  // namespace nodeprobe
