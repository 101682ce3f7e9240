#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "probe/probe_failure.h"

namespace nodeprobe {

/// What the verification of an https server's certificate chain showed, read
/// during the verification itself, so that it is known when the check failed
/// too.
struct ServerCertificate {
  bool verified = false;  // the chain verified and the name matched
  // The earliest notAfter of the chain as far as verification built it (the
  // leaf at least), in seconds since the epoch.
  std::optional<std::int64_t> expiry;
  // Of the leaf: subject and issuer in RFC 2253 form, the serial number in
  // upper-case hexadecimal; each at most kMaxCertificateText bytes.
  std::string subject;
  std::string issuer;
  std::string serial;
};

/// Where the time of a probe went, each phase summed over every request of
/// the chain. A phase is set once a request has spent time in it, and stays
/// empty when none did (no proxy: no proxy phase; plain http through no https
/// proxy: no tls), so that an empty phase is not mistaken for a quick one. A
/// reused connection adds nothing to resolve, connect or tls.
struct PhaseTimes {
  using Seconds = std::chrono::duration<double>;
  std::optional<Seconds> resolve;  // name look-ups, the proxy's own name included
  std::optional<Seconds> connect;  // TCP connections and the SOCKS exchange
  std::optional<Seconds> tls;      // every TLS handshake, with an https proxy and with the server
  std::optional<Seconds> proxy;    // a CONNECT request and its answer
  std::optional<Seconds> request;  // from the request sent to the end of its answer's head
};

/// What one probe found. `error` is empty exactly when `detail` is None.
struct ProbeResult {
  Error error;
  FailureDetail detail = FailureDetail::None;  // why it failed; its class is failure()
  // Of the final response: its status, and its HTTP version (1.0, 1.1 or
  // 2); both 0 when none arrived or the probe failed.
  int httpStatus = 0;
  double httpVersion = 0;
  // Of the last TLS connection to the https server of the last request, when
  // its verification began.
  std::optional<ServerCertificate> certificate;
  PhaseTimes phases;
  int requests = 0;                          // requests made: redirects followed plus one
  std::chrono::duration<double> duration{};  // from the start to the outcome

  ProbeFailure failure() const { return FailureOf(detail); }
};

}  // namespace nodeprobe
