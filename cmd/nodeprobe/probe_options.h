#pragma once

// The libcurl options of one request of the probe.

#include <curl/curl.h>

#include <optional>
#include <string>

#include "probe_transfer.h"
#include "proxy.h"
#include "result.h"

namespace nodeprobe {

/// Sets options one by one, keeping the first failure.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <typename T>
  void Set(CURLoption option, T value) {
    if (code_ != CURLE_OK) return;
    code_ = curl_easy_setopt(easy_, option, value);
    if (code_ != CURLE_OK) failedOption_ = option;
  }
  /// The first failure, naming the option ("curl option CURLOPT_URL: ...").
  Error FirstFailure() const;

 private:
  CURL* easy_;
  CURLcode code_ = CURLE_OK;
  CURLoption failedOption_{};
};

/// Options that hold for every request: callbacks on t, protocols, TLS, limits.
void SetCommonOptions(Options& o, Transfer& t);

/// The proxy of the request, or none; fills in the proxy's part of the route.
void SetProxyOptions(Options& o, const std::optional<ProxyServer>& proxy, Route& route);

}  // namespace nodeprobe
