#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plugin_bounds.h"

namespace nodeprobe::plugin {

/// True for the bytes that plugin output may carry from outside: letters,
/// digits, the blank and . _ : / @ + = , - (no shell metacharacter, no
/// quote, no ';' or '|', no line break).
bool IsSafeByte(char byte);

/// Outside text made fit for any output: every other byte becomes '_', and
/// text longer than maxBytes is cut to maxBytes - 3 bytes and "...".
std::string SafeText(std::string_view text, std::size_t maxBytes = kShownTextBytes);

/// The same for a sentence made of fixed words and texts already made safe,
/// which may hold parentheses too; a guard, so that no other byte gets out.
std::string SafeSentence(std::string_view text, std::size_t maxBytes);

/// True when SafeText leaves text as it is.
bool IsSafeText(std::string_view text, std::size_t maxBytes = kShownTextBytes);

}  // namespace nodeprobe::plugin
