#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nodeprobe {

/// text as valid UTF-8, each byte that does not belong to a well-formed
/// sequence replaced by U+FFFD. Label values must be UTF-8, and one invalid
/// value makes the collector drop the whole file.
std::string ValidUtf8(std::string_view text);

/// ValidUtf8(text) cut to at most maxBytes, never inside a character.
std::string ValidUtf8Prefix(std::string_view text, size_t maxBytes);

}  // namespace nodeprobe
