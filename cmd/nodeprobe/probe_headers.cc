#include "probe_headers.h"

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
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// A status line. Lines before the request is sent are the proxy's answer to
// CONNECT, which must be exactly 200 (libcurl would take any 2xx).
bool OnStatusLine(Transfer& t, int code) {
  if (!t.requestSent && code != 200) {
    t.failure = ProbeError::Of(ProbeFailure::Proxy, "proxy answered CONNECT with status " + std::to_string(code));
    return false;
  }
  t.status = code;
  t.location.reset();
  return true;
}

// The blank line that ends the CONNECT answer or a response head.
void OnHeadEnd(Transfer& t) {
  if (!t.requestSent) {
    t.connectAnswered = true;
    t.Enter(t.route.httpsTarget ? Phase::Tls : Phase::Response);
  } else if (t.status >= 200) {
    t.headersDone = true;
  }
}

}  // namespace

size_t OnHeader(char* data, size_t size, size_t count, void* userData) {
  auto* t = static_cast<Transfer*>(userData);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (t->headersDone) return length;
  if (int code = StatusOf(line); code != 0) return OnStatusLine(*t, code) ? length : 0;
  if (Trim(line).empty()) {
    OnHeadEnd(*t);
    return length;
  }
  if (t->requestSent && !t->location && IsHeaderNamed(line, "location")) {
    std::string_view value = Trim(line.substr(9));
    if (!value.empty()) t->location = std::string(value);
  }
  return length;
}

size_t OnBody(char*, size_t size, size_t count, void*) { return size * count; }

int OnPrereq(void* userData, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(userData);
  t->requestSent = true;
  t->status = 0;
  t->location.reset();
  t->Enter(Phase::Response);
  return CURL_PREREQFUNC_OK;
}

// The CONNECT request leaving means the TCP connection to the proxy is up.
int OnDebug(CURL*, curl_infotype type, char*, size_t, void* userData) {
  auto* t = static_cast<Transfer*>(userData);
  if (type == CURLINFO_HEADER_OUT && !t->requestSent && t->route.tunnel && t->phase == Phase::Connect) {
    t->Enter(Phase::ProxyConnect);
  }
  return 0;
}

}  // namespace nodeprobe
