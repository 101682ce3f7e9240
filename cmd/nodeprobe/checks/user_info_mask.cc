#include "checks/user_info_mask.h"

namespace nodeprobe {

namespace {

constexpr std::string_view kMask = "xxxxx";

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSchemeCharacter(char c) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Where the scheme marker whose ":" stands at colon ends (after its last
// slash), or npos when that ":" ends no marker. Any letter among the scheme
// characters before the ":" starts one, since a marker may begin anywhere.
size_t MarkerEnd(std::string_view text, size_t colon) {
  if (colon + 1 >= text.size() || !IsSlash(text[colon + 1])) return std::string_view::npos;
  bool letter = false;
  for (size_t i = colon; i > 0 && IsSchemeCharacter(text[i - 1]); --i) letter = letter || IsAsciiLetter(text[i - 1]);
  if (!letter) return std::string_view::npos;
  size_t end = colon + 1;
  while (end < text.size() && IsSlash(text[end])) ++end;
  return end;
}

// Where the first scheme marker of the text ends, or npos when it has none.
size_t FirstMarkerEnd(std::string_view text) {
  for (size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    if (const size_t end = MarkerEnd(text, colon); end != std::string_view::npos) return end;
  }
  return std::string_view::npos;
}

std::string MaskedUserInfo(std::string_view userInfo) {
  const size_t colon = userInfo.find(':');
  const std::string_view user = userInfo.substr(0, colon);
  const bool password = colon != std::string_view::npos && colon + 1 < userInfo.size();
  // An empty user name hides nothing; a lone one is most often a token.
  const bool showUser = user.empty() || (password && user.find('@') == std::string_view::npos);
  std::string shown(showUser ? user : kMask);
  if (colon != std::string_view::npos) shown += ':';
  if (password) shown += kMask;
  return shown;
}

}  // namespace

std::string MaskUserInfo(std::string_view text) {
  const size_t start = FirstMarkerEnd(text);
  const size_t at = text.rfind('@');
  if (start == std::string_view::npos || at == std::string_view::npos || at < start) return std::string(text);
  return std::string(text.substr(0, start)) + MaskedUserInfo(text.substr(start, at - start)) +
         std::string(text.substr(at));
}

}  // namespace nodeprobe
