#include "probe_headers.h"

namespace nodeprobe {

namespace {

Error Append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return Error::Of("out of memory");
  (void)list.release();
  list.reset(next);
  return {};
}

}  // namespace

Error BuildHeaders(const HttpAddress& address, const std::string& referer, RequestHeaders& headers) {
  // Host is set explicitly: libcurl leaves out a port that is the scheme's
  // default, and the server must see the address as written.
  for (const std::string& line :
       {"Host: " + address.hostPort, std::string("User-Agent: nodeprobe/") + NODEPROBE_VERSION,
        std::string("Accept-Encoding: gzip"), std::string("Accept:")}) {
    if (Error e = Append(headers.server, line)) return e;
  }
  if (!referer.empty()) {
    if (Error e = Append(headers.server, "Referer: " + referer)) return e;
  }
  // To the proxy: neither on CONNECT nor on an absolute-URI request.
  return Append(headers.proxy, "Proxy-Connection:");
}

}  // namespace nodeprobe
