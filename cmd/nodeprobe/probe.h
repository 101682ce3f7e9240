#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "result.h"
#include "proxy.h"
#include "trust_roots.h"

namespace nodeprobe {

/// Requests in one probe: the first and the redirects it follows.
inline constexpr int kMaxRequests = 10;

/// Time limits of one probe; each phase has its own.
struct ProbeLimits {
  // Resolving the name (of the server, or of the proxy) and opening the TCP
  // connection, together, shared among the addresses that the name resolves to.
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds tlsHandshake{10000};     // each TLS handshake (server or https proxy)
  std::chrono::milliseconds proxyConnect{60000};     // a CONNECT through a proxy, until its answer
  std::chrono::milliseconds responseHeaders{30000};  // from sending a request to its response headers
  std::chrono::milliseconds addressMinimum{2000};    // the least share of `connect` one address gets
  std::chrono::milliseconds otherFamily{300};        // when the other address family starts in parallel
};

/// What a probe works with. Both pointers are borrowed and must outlive the
/// call. A null `proxies` means every request goes direct, whatever the
/// environment says; a null `roots` means there is no trusted root, so every
/// https request fails its verification.
struct ProbeSettings {
  const ProxyRules* proxies = nullptr;
  TrustRoots* roots = nullptr;
  ProbeLimits limits;
};

/// Why a probe failed, in the few classes an operator tells apart first.
enum class ProbeFailure {
  None,       // a final response arrived
  Address,    // the address (or a redirect's Location) cannot be used
  Resolve,    // the server's or the proxy's name did not resolve
  Connect,    // no TCP connection (refused, unreachable, reset while connecting)
  Tls,        // TLS handshake or certificate verification failed
  Proxy,      // the proxy refused or broke the tunnel (CONNECT not answered 200, ...)
  Timeout,    // a phase ran out of time
  Protocol,   // the server's answer was not HTTP, or the connection ended without one
  Redirects,  // the redirect limit was reached
};

/// What one probe found. `error` is empty exactly when `failure` is None.
struct ProbeResult {
  Error error;
  ProbeFailure failure = ProbeFailure::None;
  int httpStatus = 0;  // of the final response; 0 when none arrived or the probe failed
  // For a verified https server: the earliest notAfter of the verified chain
  // of the last TLS connection to the server, in seconds since the epoch.
  std::optional<std::int64_t> certificateExpiry;
  std::chrono::duration<double> duration{};  // from the start to the outcome
};

/// Sends one GET of checkUrl, following redirects, and succeeds as soon as the
/// headers of the final response have arrived, whatever its status. The body
/// is never read.
ProbeResult Probe(const std::string& checkUrl, const ProbeSettings& settings);

/// The settings the command uses: proxies and trusted roots from the
/// environment, read once per process, and the standard limits (a caller
/// with limits of its own puts them into a copy).
const ProbeSettings& ProcessProbeSettings();

/// Makes everything ready that probes of this process share, before probes
/// run in several threads at once: libcurl's global state, the proxy
/// settings and the trusted roots' owner. Afterwards the proxy settings are
/// only read, and the roots are read once, by the first verification that
/// needs them, with their lazy decoding locked; so probes may run at the
/// same time.
void PrepareProcessProbing();

}  // namespace nodeprobe
