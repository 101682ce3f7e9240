#pragma once

// The header lines the probe sends: to the server, and to a proxy.

#include <curl/curl.h>

#include <string>

#include "address.h"
#include "c_ptr.h"
#include "result.h"

namespace nodeprobe {

using Slist = CPtr<curl_slist, curl_slist_free_all>;

/// The header lists of one request; they must live as long as the request.
struct RequestHeaders {
  Slist server;
  Slist proxy;
};

/// The headers sent to the server (and none of libcurl's own to the proxy).
Error BuildHeaders(const HttpAddress& address, const std::string& referer, RequestHeaders& headers);

}  // namespace nodeprobe
