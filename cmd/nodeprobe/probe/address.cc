#include "probe/address.h"

#include <curl/curl.h>
#include <idn2.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "common/c_ptr.h"

namespace nodeprobe {

namespace {

using CurlUrl = CPtr<CURLU, curl_url_cleanup>;

// libcurl's failures to allocate are this process's, never a fault of the
// address: std::bad_alloc, as in C++ code, and never a finding.
CURLUcode Allocated(CURLUcode code) {
  if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  return code;
}

// A handle for parsing an address, or std::bad_alloc when libcurl can make none.
CurlUrl NewUrl() {
  CurlUrl url(curl_url());
  if (!url) throw std::bad_alloc();
  return url;
}

CURLUcode SetPart(CURLU* url, CURLUPart part, const char* text, unsigned flags) {
  return Allocated(curl_url_set(url, part, text, flags));
}

// Copies one part of `url` into `text` (left empty when the part is absent).
CURLUcode GetPart(CURLU* url, CURLUPart part, std::string* text, unsigned flags = 0) {
  char* raw = nullptr;
  CURLUcode code = curl_url_get(url, part, &raw, flags);
  text->assign(raw != nullptr ? raw : "");
  curl_free(raw);
  return Allocated(code);
}

Error CurlError(std::string_view what, CURLUcode code) {
  return Error::Of(std::string(what) + ": " + curl_url_strerror(code));
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A reference split into its leading pieces, as far as they are present.
struct Reference {
  std::optional<std::string_view> scheme;     // without the ":"
  std::optional<std::string_view> authority;  // without the "//"
  std::string_view rest;                      // path, query and fragment
};

Reference SplitReference(std::string_view text) {
  Reference ref;
  size_t end = text.find_first_of(":/?#");
  if (end != std::string_view::npos && text[end] == ':' && end > 0 && IsAlpha(text[0])) {
    bool valid = true;
    for (char c : text.substr(0, end)) {
      valid = valid && (IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.');
    }
    if (valid) {
      ref.scheme = text.substr(0, end);
      text.remove_prefix(end + 1);
    }
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    size_t authorityEnd = std::min(text.find_first_of("/?#"), text.size());
    ref.authority = text.substr(0, authorityEnd);
    text.remove_prefix(authorityEnd);
  }
  ref.rest = text;
  return ref;
}

// A request line cannot carry blanks or raw non-ASCII bytes, so they are sent
// percent-encoded; everything else stays exactly as written.
std::string EncodeRest(std::string_view rest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : rest) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' || byte >= 0x80) {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0f];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string JoinReference(const Reference& ref) {
  std::string text;
  if (ref.scheme) text += AsciiLower(*ref.scheme) + ":";
  if (ref.authority) text += "//" + std::string(*ref.authority);
  return text + EncodeRest(ref.rest);
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A host may carry percent-escapes only for the bytes of a non-ASCII name
// (and "%25" before an IPv6 zone): an escaped ASCII byte such as "%35" would
// be decoded into another host than the one written, and then read back as
// yet another ("5" becomes 0.0.0.5).
bool HasEscapedAsciiInHost(std::string_view authority) {
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  for (size_t i = host.find('%'); i != std::string_view::npos; i = host.find('%', i + 1)) {
    if (i + 2 >= host.size()) continue;
    int high = HexValue(host[i + 1]);
    int low = HexValue(host[i + 2]);
    if (high < 0 || low < 0) continue;
    if (high < 8 && !(high == 2 && low == 5)) return true;
  }
  return false;
}

// Whether the first bracketed stretch of text holds a "%".
bool BracketHoldsPercent(std::string_view text) {
  size_t open = text.find('[');
  if (open == std::string_view::npos) return false;
  size_t close = text.find(']', open);
  return text.substr(open, close == std::string_view::npos ? close : close - open).find('%') != std::string_view::npos;
}

// The first bracket of the authority may belong to the user information
// ("[a]:@[::%1]"), so the host after the last "@" is looked at too.
bool HasIpv6Zone(std::string_view authority) {
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return BracketHoldsPercent(authority) || BracketHoldsPercent(host);
}

// True when every "%" in text starts an escape of two hexadecimal digits.
bool HasOnlyValidEscapes(std::string_view text) {
  for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1)) {
    if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) return false;
  }
  return true;
}

// The user information, the path and the fragment are decoded by whoever
// reads them, so a broken escape there makes the address unreadable; the
// query is sent exactly as written and may hold any "%".
bool HasBrokenEscape(const Reference& ref) {
  if (ref.authority) {
    size_t at = ref.authority->rfind('@');
    if (at != std::string_view::npos && !HasOnlyValidEscapes(ref.authority->substr(0, at))) return true;
  }
  std::string_view rest = ref.rest;
  size_t pathEnd = std::min(rest.find_first_of("?#"), rest.size());
  size_t hash = rest.find('#');
  if (!HasOnlyValidEscapes(rest.substr(0, pathEnd))) return true;
  return hash != std::string_view::npos && !HasOnlyValidEscapes(rest.substr(hash + 1));
}

ProbeError CheckReferenceForm(std::string_view text, const Reference& ref) {
  if (HasControlCharacter(text)) return ProbeError::Of(FailureDetail::Unparsable, "control character in address");
  if (HasBrokenEscape(ref))
    return ProbeError::Of(FailureDetail::BadEscape, "\"%\" not followed by two hexadecimal digits");
  if (ref.scheme && !ref.authority) return ProbeError::Of(FailureDetail::Unparsable, "no \"//\" after the scheme");
  // libcurl would take the first path segment of "http:///x" for the host.
  if (ref.authority && ref.authority->empty()) return ProbeError::Of(FailureDetail::Unparsable, "empty host");
  if (ref.authority && ref.authority->find(' ') != std::string_view::npos) {
    return ProbeError::Of(FailureDetail::Unparsable, "blank in host or port");
  }
  if (ref.authority && HasIpv6Zone(*ref.authority)) {
    // libcurl drops a zone from the host it reports but keeps it in the
    // address text, and would read an "@" inside one as the end of the user
    // information: a zone never names a runner's server, so it is refused.
    return ProbeError::Of(FailureDetail::AddressOther, "zone in IPv6 address");
  }
  if (ref.authority && HasEscapedAsciiInHost(*ref.authority)) {
    return ProbeError::Of(FailureDetail::AddressOther, "escaped ASCII character in host");
  }
  return {};
}

using Checked = Result<HttpAddress, ProbeError>;

Checked Unparsable(Error error) { return ProbeError::Of(FailureDetail::Unparsable, std::move(error)); }

// The refusal's plain error, for the callers that need no detail.
Result<HttpAddress> WithoutDetail(Checked checked) {
  if (!checked.ok()) return checked.error().error;
  return std::move(*checked);
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The fields of the parsed absolute address that a handle holds.
Result<HttpAddress> ReadAddress(CURLU* url) {
  HttpAddress address;
  GetPart(url, CURLUPART_SCHEME, &address.scheme);
  std::string host;
  GetPart(url, CURLUPART_HOST, &host);
  // libcurl keeps the brackets of an IPv6 literal; the host field has none.
  bool ipv6 = host.starts_with('[') && host.ends_with(']');
  if (ipv6) host = host.substr(1, host.size() - 2);
  if (host.empty()) return Error::Of("empty host");
  // libcurl hands back a "%" that survives its decoding as is, but encodes it
  // again in the address text, so host and url would name different hosts.
  if (host.find('%') != std::string::npos) return Error::Of("percent sign in host");
  if (!IsAscii(host)) {
    Result<std::string> ascii = HostToAscii(host);
    if (!ascii.ok()) return ascii.error();
    host = std::move(*ascii);
    CURLUcode code = SetPart(url, CURLUPART_HOST, host.c_str(), 0);
    if (code != CURLUE_OK) return CurlError("ASCII host refused", code);
  }
  address.host = host;

  GetPart(url, CURLUPART_PORT, &address.port);
  address.hostPort = ipv6 ? "[" + host + "]" : host;
  if (!address.port.empty()) address.hostPort += ":" + address.port;

  CURLUcode user = GetPart(url, CURLUPART_USER, &address.user, CURLU_URLDECODE);
  CURLUcode password = GetPart(url, CURLUPART_PASSWORD, &address.password, CURLU_URLDECODE);
  if (user != CURLUE_OK && user != CURLUE_NO_USER) return CurlError("user name", user);
  if (password != CURLUE_OK && password != CURLUE_NO_PASSWORD) return CurlError("password", password);
  address.hasUserInfo = user == CURLUE_OK || password == CURLUE_OK;

  if (CURLUcode code = GetPart(url, CURLUPART_URL, &address.url)) return CurlError("address", code);
  SetPart(url, CURLUPART_USER, nullptr, 0);
  SetPart(url, CURLUPART_PASSWORD, nullptr, 0);
  if (CURLUcode code = GetPart(url, CURLUPART_URL, &address.urlWithoutUserInfo)) {
    return CurlError("address", code);
  }
  return address;
}

Checked RequireHttpScheme(Checked parsed) {
  if (!parsed.ok()) return parsed;
  const std::string& scheme = parsed->scheme;
  if (scheme != "http" && scheme != "https") {
    return ProbeError::Of(FailureDetail::Scheme, "scheme \"" + scheme + "\" is not http or https");
  }
  return parsed;
}

Checked CheckAbsoluteAddress(std::string_view text) {
  Reference ref = SplitReference(text);
  if (ProbeError refused = CheckReferenceForm(text, ref); refused.error) return refused;
  if (!ref.scheme) return ProbeError::Of(FailureDetail::Scheme, "no scheme");

  CurlUrl url = NewUrl();
  // PATH_AS_IS: the path is sent as written, "." and ".." segments included.
  CURLUcode code =
      SetPart(url.get(), CURLUPART_URL, JoinReference(ref).c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return Unparsable(CurlError("unparseable address", code));

  Result<HttpAddress> read = ReadAddress(url.get());
  if (!read.ok()) return ProbeError::Of(FailureDetail::AddressOther, read.error());
  return std::move(*read);
}

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

Result<std::string> HostToAscii(std::string_view host) {
  if (IsAscii(host)) return std::string(host);
  // The UTF-8 entry point, so the result does not depend on the locale.
  char* converted = nullptr;
  std::string input(host);
  int rc = idn2_to_ascii_8z(input.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_MALLOC) throw std::bad_alloc();
  if (rc != IDN2_OK) {
    return Error::Of("host \"" + input + "\" has no ASCII form: " + idn2_strerror(rc));
  }
  std::string ascii = converted;
  idn2_free(converted);
  return ascii;
}

Result<HttpAddress> ParseAbsoluteAddress(std::string_view text) { return WithoutDetail(CheckAbsoluteAddress(text)); }

Result<HttpAddress, ProbeError> CheckHttpAddress(std::string_view text) {
  return RequireHttpScheme(CheckAbsoluteAddress(text));
}

Result<HttpAddress> ParseHttpAddress(std::string_view text) { return WithoutDetail(CheckHttpAddress(text)); }

Result<HttpAddress, ProbeError> CheckLocation(const HttpAddress& current, std::string_view location) {
  Reference ref = SplitReference(location);
  if (ProbeError refused = CheckReferenceForm(location, ref); refused.error) return refused;

  std::string resolved;
  if (location.empty() || location.front() == '#') {
    // libcurl drops the path's last segment for these; by the resolution rules
    // they keep the current address and replace only its fragment.
    resolved = current.url.substr(0, current.url.find('#')) + EncodeRest(location);
  } else {
    CurlUrl url = NewUrl();
    CURLUcode code =
        SetPart(url.get(), CURLUPART_URL, current.url.c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return Unparsable(CurlError("unparseable current address", code));
    code = SetPart(url.get(), CURLUPART_URL, JoinReference(ref).c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return Unparsable(CurlError("unresolvable Location", code));
    code = GetPart(url.get(), CURLUPART_URL, &resolved);
    if (code != CURLUE_OK) return Unparsable(CurlError("unresolvable Location", code));
  }
  return CheckHttpAddress(resolved);
}

Result<HttpAddress> ResolveLocation(const HttpAddress& current, std::string_view location) {
  return WithoutDetail(CheckLocation(current, location));
}

std::string RefererFor(const HttpAddress& previous, const HttpAddress& next) {
  if (previous.scheme == "https" && next.scheme == "http") return {};
  return previous.urlWithoutUserInfo;
}

}  // namespace nodeprobe
