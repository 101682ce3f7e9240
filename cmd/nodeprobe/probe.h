#pragma once

#include <chrono>
#include <string>

#include "error.h"
#include "proxy.h"
#include "trust_roots.h"

/// Time limits of one probe; each phase has its own.
struct ProbeLimits {
  std::chrono::milliseconds connect{30000};          // resolve the name and open the TCP connection
  std::chrono::milliseconds tlsHandshake{10000};     // each TLS handshake (server or https proxy)
  std::chrono::milliseconds proxyConnect{60000};     // a CONNECT through a proxy, until its answer
  std::chrono::milliseconds responseHeaders{30000};  // from sending a request to its response headers
};

struct ProbeSettings {
  const ProxyRules* proxies = nullptr;
  TrustRoots* roots = nullptr;
  ProbeLimits limits;
};

/// Sends one GET of checkUrl, following redirects, and succeeds as soon as the
/// headers of the final response have arrived, whatever its status. The body
/// is never read.
Error Probe(const std::string& checkUrl, const ProbeSettings& settings);

/// The settings the command uses: proxies and trusted roots from the
/// environment, read once per process, and the standard limits.
const ProbeSettings& ProcessProbeSettings();
