#pragma once

#include <string>
#include <string_view>

namespace nodeprobe {

/// text as valid UTF-8, each byte that does not belong to a well-formed
/// sequence replaced by U+FFFD. Label values must be UTF-8, and one invalid
/// value makes the collector drop the whole file.
std::string ValidUtf8(std::string_view text);

}  // namespace nodeprobe
