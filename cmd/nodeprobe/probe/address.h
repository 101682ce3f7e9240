#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "probe/probe_failure.h"

namespace nodeprobe {

// Every function here that parses with libcurl throws std::bad_alloc when
// libcurl runs out of memory: a failure of this process, never of the address.

/// A request address that passed the checks: scheme http or https, a host.
struct HttpAddress {
  std::string scheme;    // "http" or "https", lower case
  std::string host;      // ASCII (punycode) form; an IPv6 literal without brackets
  std::string port;      // as written in the address; empty when none was given
  std::string hostPort;  // value of the Host header: ASCII host (bracketed if IPv6) plus ":port" if given
  std::string url;       // the whole address for libcurl, host in ASCII form
  bool hasUserInfo = false;
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
  /// url without user name and password, as sent in a Referer header.
  std::string urlWithoutUserInfo;
};

/// ParseHttpAddress with the detail of a refusal: Unparsable (no address at
/// all: a control character, no "//", an empty host, ...), BadEscape (a "%"
/// not followed by two hexadecimal digits), Scheme (none, or not http or
/// https) or AddressOther (a host that cannot be used: a zone, no ASCII
/// form, ...).
Result<HttpAddress, ProbeError> CheckHttpAddress(std::string_view text);

/// ResolveLocation with the detail of a refusal, as CheckHttpAddress.
Result<HttpAddress, ProbeError> CheckLocation(const HttpAddress& current, std::string_view location);

/// Parses and checks an address before a request is sent to it: scheme http or
/// https, "//" and a non-empty host, no control character, no blank in the host
/// or port. Blanks and non-ASCII bytes after the host are percent-encoded.
/// Fails when the text is no usable http or https address.
Result<HttpAddress> ParseHttpAddress(std::string_view text);

/// The same checks as ParseHttpAddress, but any scheme is accepted (the scheme
/// field is its lower-case form). Used for proxy addresses.
Result<HttpAddress> ParseAbsoluteAddress(std::string_view text);

/// Converts a host name to its ASCII (punycode) form from UTF-8, whatever the
/// locale; an ASCII name is returned unchanged. Fails when it cannot be converted.
Result<std::string> HostToAscii(std::string_view host);

/// text with A to Z in lower case and every other byte as it is, whatever
/// the locale: schemes and host names compare this way.
std::string AsciiLower(std::string_view text);

/// Resolves a "Location" value against the current address and checks the result.
Result<HttpAddress> ResolveLocation(const HttpAddress& current, std::string_view location);

/// The Referer value for a request to `next` that follows one to `previous`:
/// the previous address without user name and password, or empty (no header)
/// when going from https to http.
std::string RefererFor(const HttpAddress& previous, const HttpAddress& next);

}  // namespace nodeprobe
