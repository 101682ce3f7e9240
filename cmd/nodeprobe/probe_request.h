#pragma once

// One request of the probe's chain, on handles shared by the whole chain.

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "address.h"
#include "probe.h"
#include "probe_transfer.h"
#include "proxy.h"
#include "resolved_hosts.h"

namespace nodeprobe {

/// What one request found.
struct RequestOutcome {
  int status = 0;  // of the last response head read
  std::optional<std::string> location;
  std::optional<std::int64_t> serverExpiry;  // when this request verified the server's chain
};

/// Sends one GET of address (with a Referer when not empty) through proxy, or
/// directly, and waits until its response's headers have arrived, it fails, or
/// a phase runs out of time. t is reset for the request and must outlive the
/// handles, whose cached connections may still call back into it. The first
/// hop's name is looked up only when the chain has not resolved it yet
/// (resolved, shared by the chain's requests): a host new to the chain has no
/// connection in the chain's cache, and a known one needs no look-up.
ProbeError SendRequest(CURLM* multi, CURL* easy, const HttpAddress& address, const std::string& referer,
                       const std::optional<ProxyServer>& proxy, const ProbeSettings& settings, ResolvedHosts& resolved,
                       Transfer& t, RequestOutcome& out);

}  // namespace nodeprobe
