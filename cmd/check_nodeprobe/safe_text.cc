/*
 * Turns outside text into output bytes: each byte that is not kept becomes '_', and text over
 * maxBytes is cut and ends in "...". SafeText and SafeSentence share Replaced and differ only in
 * the bytes they keep. IsSafeText tests text without copying it.
 */
#include "safe_text.h"

#include <algorithm>

namespace nodeprobe::plugin {

namespace {

constexpr std::string_view kEllipsis = "...";

}  // namespace

bool IsSafeByte(char byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
  return std::string_view(" ._:/@+=,-").find(byte) != std::string_view::npos;
}

namespace {

template <typename Keep>
std::string Replaced(std::string_view text, std::size_t maxBytes, Keep keep) {
  const bool cut = text.size() > maxBytes;
  // With maxBytes 10 and 12 bytes of text, 7 bytes are kept and "..." added, making 10. With
  // maxBytes 2, nothing is kept and ".." is added.
  if (cut) text = text.substr(0, maxBytes > kEllipsis.size() ? maxBytes - kEllipsis.size() : 0);
  std::string safe(text);
  std::replace_if(
      safe.begin(), safe.end(), [&keep](char byte) { return !keep(byte); }, '_');
  if (cut) safe += kEllipsis.substr(0, std::min(kEllipsis.size(), maxBytes));
  return safe;
}

}  // namespace

std::string SafeText(std::string_view text, std::size_t maxBytes) { return Replaced(text, maxBytes, IsSafeByte); }

std::string SafeSentence(std::string_view text, std::size_t maxBytes) {
  return Replaced(text, maxBytes, [](char byte) { return IsSafeByte(byte) || byte == '(' || byte == ')'; });
}

bool IsSafeText(std::string_view text, std::size_t maxBytes) {
  return text.size() <= maxBytes && std::all_of(text.begin(), text.end(), IsSafeByte);
}

}  // namespace nodeprobe::plugin
