#pragma once

// The state of one request of the probe, shared by libcurl's callbacks: which
// stretch (phase) the request is in, that stretch's deadline, and what the
// callbacks have learnt. The callbacks only report what happened; every move
// from one stretch to the next, its time limit, every fact kept and the
// failure that ends the request are decided here.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounds.h"
#include "probe/probe_failure.h"
#include "probe/probe_result.h"
#include "probe/resolve.h"
#include "probe/trust_roots.h"

namespace nodeprobe {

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

  int status = 0;          // of the response whose headers are being read
  double httpVersion = 0;  // of the same
  std::optional<std::string> location;
  bool headersDone = false;  // the final response's headers are complete
  // What the verification of the server's chain showed, when this request
  // made a TLS handshake with it.
  std::optional<ServerCertificate> serverCertificate;
  int firstVerifyError = 0;                // the first that verification reported, of any chain
  PhaseTimes times;                        // of this request
  ProbeError failure;                      // decided by a callback; ends the request
  char errorBuffer[CURL_ERROR_SIZE] = {};  // libcurl's own words on a failure

  // What happened, as the callbacks see it.

  /// The request begins: resolving the first hop and connecting to it.
  void Started();
  /// The first hop's name is resolved; connecting to it begins.
  void Resolved();
  /// The TCP connection to the first hop is up.
  void Connected();
  /// libcurl reuses a connection whose TCP connection (and TLS) are up.
  void Reused();
  /// The CONNECT request to the proxy has left.
  void ConnectSent();
  /// A TLS handshake (with an https proxy or the server) has begun.
  void HandshakeStarted();
  /// Verification reported on a certificate of the chain (error 0 when
  /// that step passed); facts is what it showed of the chain so far.
  void CertificateChecked(int error, ServerCertificate facts);
  /// A TLS handshake has ended; verified tells whether its chain verified.
  void HandshakeDone(bool verified);
  /// A status line has arrived (version 1.0, 1.1 or 2); false when it ends the request.
  bool StatusLineRead(int code, double version);
  /// A Location header line has arrived, with its value trimmed.
  void LocationRead(std::string_view value);
  /// The blank line that ends the CONNECT answer or a response head.
  void HeadEnded();
  /// The request itself is about to be sent.
  void RequestSent();
  /// No TCP connection to the first hop: the failure that ends the request.
  void ConnectFailed(ProbeError error);
  /// The request has ended, one way or the other.
  void Finished();

  /// True while TLS is spoken with the server rather than with an https proxy.
  bool ServerTls() const;
  /// The failure for running out of the current stretch's time.
  ProbeError TimedOut() const;
  /// libcurl's verdict on the request as a failure, with libcurl's own words:
  /// a code that names no failure of its own (the connection broke, say) is
  /// read by the stretch it broke in, a TLS failure by the first certificate
  /// error that verification reported.
  ProbeError CurlFailure(CURLcode code) const;

 private:
  using Seconds = std::chrono::duration<double>;

  void Enter(Phase next);
  FailureDetail CurlDetail(CURLcode code) const;
  // Whether the TCP connection being up ends the connecting stretch.
  bool ConnectingEndsWithTcp() const;
  // Adds the time since the last charge to the phase time being counted,
  // which from then on has taken place.
  void Charge();

  std::optional<Seconds> PhaseTimes::*counting_ = &PhaseTimes::resolve;
  Clock::time_point charged_;
};

}  // namespace nodeprobe
