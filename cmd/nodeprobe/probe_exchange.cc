/*
 * Feeds the lines libcurl shows of an exchange into the request's Transfer: status lines, the
 * blank line that ends a head, and the first Location header, plus the request and each outgoing
 * header block leaving, while the body is dropped.
 */
#include "probe_exchange.h"

#include <cctype>
#include <string>
#include <string_view>

#include "probe_transfer.h"

namespace nodeprobe {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool IsHeaderNamed(std::string_view line, std::string_view name) {
  // The name must be given in lower case, and the colon must follow it directly, so "Location :"
  // does not match.
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

// The status code of a status line ("HTTP/1.1 200 OK", "HTTP/2 200"), or 0.
int StatusOf(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return 0;
  size_t space = line.find(' ');
  // Three digits must follow the first space: in "HTTP/2 200" the space is at 6 and the code is
  // read from 7 to 9, giving 200.
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// The protocol version of a status line: 1.0, 1.1, 2 ("HTTP/2 200"), or 0.
double VersionOf(std::string_view line) {
  if (line.starts_with("HTTP/1.0 ")) return 1.0;
  if (line.starts_with("HTTP/1.1 ")) return 1.1;
  if (line.starts_with("HTTP/2 ")) return 2;
  // Any other version, such as "HTTP/3 200", gives 0.
  return 0;
}

}  // namespace

size_t OnHeader(char* data, size_t size, size_t count, void* userData) {
  auto* t = static_cast<Transfer*>(userData);
  const size_t length = size * count;
  std::string_view line(data, length);
  // Once headersDone is set, every further line is accepted unread.
  if (t->headersDone) return length;
  // A false answer from StatusLineRead returns 0, which libcurl takes as an error that ends the
  // transfer.
  if (int code = StatusOf(line); code != 0) return t->StatusLineRead(code, VersionOf(line)) ? length : 0;
  if (Trim(line).empty()) {
    t->HeadEnded();
    return length;
  }
  if (t->requestSent && !t->location && IsHeaderNamed(line, "location")) {
    // Nine is the length of "location:"; only the first non-empty Location after the request was
    // sent is kept.
    std::string_view value = Trim(line.substr(9));
    if (!value.empty()) t->location = std::string(value);
  }
  return length;
}

size_t OnBody(char*, size_t size, size_t count, void*) { return size * count; }

int OnPrereq(void* userData, char*, char*, int, int) {
  static_cast<Transfer*>(userData)->RequestSent();
  return CURL_PREREQFUNC_OK;
}

// The CONNECT request leaving means the TCP connection to the proxy is up.
int OnDebug(CURL*, curl_infotype type, char*, size_t, void* userData) {
  // Called for every block of outgoing headers, not only the CONNECT's.
  if (type == CURLINFO_HEADER_OUT) static_cast<Transfer*>(userData)->ConnectSent();
  return 0;
}

}  // namespace nodeprobe
