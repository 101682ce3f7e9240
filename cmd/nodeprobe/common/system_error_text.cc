#include "common/system_error_text.h"

#include <string.h>

#include <cctype>

namespace nodeprobe {

namespace {

std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string SystemErrorText(int errnum) {
  char scratch[256];
  // The GNU strerror_r returns the text, which may or may not live in scratch.
  return LowerFirst(strerror_r(errnum, scratch, sizeof scratch));
}

std::string SystemSignalText(int signal) { return LowerFirst(strsignal(signal)); }

}  // namespace nodeprobe
