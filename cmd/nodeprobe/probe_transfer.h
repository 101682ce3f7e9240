#pragma once

// The state of one request of the probe, shared by libcurl's callbacks: which
// stretch (phase) the request is in, that stretch's deadline, and what the
// callbacks have learnt.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.h"
#include "probe.h"
#include "resolve.h"
#include "trust_roots.h"

namespace nodeprobe {

/// A failure of the probe with its class; empty on success.
struct ProbeError {
  Error error;
  ProbeFailure failure = ProbeFailure::None;

  static ProbeError Of(ProbeFailure failure, std::string text) { return {Error::Of(std::move(text)), failure}; }
  explicit operator bool() const { return static_cast<bool>(error); }
};

/// The stretches of one request, each with its own time limit.
enum class Phase { Connect, Tls, ProxyConnect, Response };

/// What one request needs to know about its route, fixed before it starts.
struct Route {
  bool httpsTarget = false;
  bool httpsProxy = false;
  bool tunnel = false;  // CONNECT through an http or https proxy
  bool socks = false;
};

/// State of one request, shared with libcurl's callbacks.
struct Transfer {
  using Clock = std::chrono::steady_clock;

  Route route;
  ProbeLimits limits;
  TrustRoots* roots = nullptr;
  std::string serverHost;  // ASCII; the name a server certificate must carry
  std::string proxyHost;   // the same for an https proxy

  // The addresses of the first hop (the proxy, or else the server), resolved
  // before the request starts, and when connecting to them gives up.
  std::vector<SocketAddress> firstHop;
  Clock::time_point connectDeadline;

  Phase phase = Phase::Connect;
  Clock::time_point deadline;
  bool requestSent = false;
  bool connectAnswered = false;

  int status = 0;  // of the response whose headers are being read
  std::optional<std::string> location;
  bool headersDone = false;  // the final response's headers are complete
  // Of the server's verified chain, when this request made a TLS handshake with it.
  std::optional<std::int64_t> serverExpiry;
  ProbeError failure;                      // decided by a callback; ends the request
  char errorBuffer[CURL_ERROR_SIZE] = {};  // libcurl's own words on a failure

  /// Moves to the next stretch, whose limit starts now.
  void Enter(Phase next);
  std::chrono::milliseconds LimitOf(Phase p) const;
  /// The stretch that follows the TCP connection (to the server or the proxy).
  Phase AfterConnect() const;
  /// The stretch that follows a completed TLS handshake.
  Phase AfterTls() const;
  /// True while TLS is spoken with the server rather than with an https proxy.
  bool ServerTls() const;
  /// The failure for running out of the current stretch's time.
  ProbeError TimedOut() const;
};

}  // namespace nodeprobe
