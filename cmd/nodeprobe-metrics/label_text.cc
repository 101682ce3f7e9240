#include "label_text.h"

#include <cstddef>

namespace nodeprobe {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at the start of text, or 0. Overlong
// forms, surrogates and code points past U+10FFFF are not well formed.
size_t SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || lead == 0xC0 || lead == 0xC1 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!Continuation(byte(i))) return 0;
  }
  unsigned char second = byte(1);
  if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
  if (lead == 0xED && second > 0x9F) return 0;  // surrogate
  if (lead == 0xF0 && second < 0x90) return 0;  // overlong
  if (lead == 0xF4 && second > 0x8F) return 0;  // past U+10FFFF
  return length;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  while (!text.empty()) {
    size_t length = SequenceLength(text);
    if (length == 0) {
      valid += kReplacement;
      text.remove_prefix(1);
      continue;
    }
    valid.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return valid;
}

std::string ValidUtf8Prefix(std::string_view text, size_t maxBytes) {
  std::string valid = ValidUtf8(text);
  if (valid.size() <= maxBytes) return valid;
  size_t cut = maxBytes;
  while (cut > 0 && Continuation(static_cast<unsigned char>(valid[cut]))) --cut;
  valid.resize(cut);
  return valid;
}

}  // namespace nodeprobe
