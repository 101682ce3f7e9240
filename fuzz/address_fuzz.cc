// Address checks and "Location" resolution. Input: the current address on the
// first line, a Location value after it.

#include <cstdint>
#include <string>

#include "checks/user_info_mask.h"
#include "fuzz_input.h"
#include "probe/address.h"

using namespace nodeprobe;

namespace {

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// What every accepted address must satisfy, and that its url, handed on to
// the HTTP client and to later resolutions, reads back as the same address.
void CheckAccepted(const HttpAddress& address) {
  FUZZ_CHECK(address.scheme == "http" || address.scheme == "https");
  FUZZ_CHECK(!address.host.empty());
  FUZZ_CHECK(!HasControlCharacter(address.url));
  FUZZ_CHECK(address.hostPort.find(' ') == std::string::npos);
  for (char c : address.host) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);

  Result<HttpAddress> again = ParseHttpAddress(address.url);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->scheme == address.scheme);
  FUZZ_CHECK(again->host == address.host);
  FUZZ_CHECK(again->port == address.port);
  FUZZ_CHECK(again->hostPort == address.hostPort);
  FUZZ_CHECK(again->url == address.url);
  FUZZ_CHECK(again->user == address.user);
  FUZZ_CHECK(again->password == address.password);

  Result<HttpAddress> bare = ParseHttpAddress(address.urlWithoutUserInfo);
  FUZZ_CHECK(bare.ok());
  FUZZ_CHECK(!bare->hasUserInfo);
  FUZZ_CHECK(bare->hostPort == address.hostPort);
}

Result<HttpAddress> CheckParse(std::string_view text) {
  Result<HttpAddress> parsed = ParseHttpAddress(text);
  if (!parsed.ok()) {
    FUZZ_CHECK(!parsed.error().text().empty());
    return parsed;
  }
  FUZZ_CHECK(!HasControlCharacter(text));
  CheckAccepted(*parsed);
  return parsed;
}

void CheckRedact(std::string_view text) {
  std::string redacted = MaskUserInfo(text);
  FUZZ_CHECK(MaskUserInfo(redacted) == redacted);
  // Without an "@" there is no user information to hide.
  if (text.find('@') == std::string_view::npos) FUZZ_CHECK(redacted == text);
}

// A masked address still names the same place, with the password masked.
void CheckRedactParsed(const HttpAddress& address) {
  // An "@" after the user information masks more, on purpose.
  if (address.password.empty() || address.url.find('@') != address.url.rfind('@')) return;
  Result<HttpAddress> redacted = ParseHttpAddress(MaskUserInfo(address.url));
  FUZZ_CHECK(redacted.ok());
  FUZZ_CHECK(redacted->password == "xxxxx");
  FUZZ_CHECK(redacted->user == address.user);
  FUZZ_CHECK(redacted->hostPort == address.hostPort);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> fields = SplitFields(data, size, 2);
  std::string_view currentText = fields[0];
  std::string_view location = fields[1];

  CheckRedact(currentText);
  CheckRedact(location);
  Result<HttpAddress> current = CheckParse(currentText);
  CheckParse(location);
  if (!current.ok()) return 0;
  CheckRedactParsed(*current);

  Result<HttpAddress> next = ResolveLocation(*current, location);
  if (!next.ok()) return 0;
  FUZZ_CHECK(!HasControlCharacter(location));
  CheckAccepted(*next);
  CheckRedactParsed(*next);

  std::string referer = RefererFor(*current, *next);
  if (current->scheme == "https" && next->scheme == "http") {
    FUZZ_CHECK(referer.empty());
  } else {
    FUZZ_CHECK(referer == current->urlWithoutUserInfo);
  }
  return 0;
}
