#include "probe_transfer.h"

namespace nodeprobe {

using std::chrono::milliseconds;

void Transfer::Started() {
  // The connect limit covers resolving the first hop's name too.
  Enter(Phase::Connect);
  connectDeadline = deadline;
}

void Transfer::Connected() {
  // A socks negotiation follows the TCP connection and still counts as connecting.
  if (phase != Phase::Connect || route.socks) return;
  if (route.httpsProxy || (route.httpsTarget && !route.tunnel)) {
    Enter(Phase::Tls);
  } else if (route.tunnel) {
    Enter(Phase::ProxyConnect);
  } else {
    Enter(Phase::Response);
  }
}

void Transfer::ConnectSent() {
  if (!requestSent && route.tunnel && phase == Phase::Connect) Enter(Phase::ProxyConnect);
}

void Transfer::HandshakeStarted() {
  // A handshake ends connecting, the socks negotiation included.
  if (phase == Phase::Connect) Enter(Phase::Tls);
}

void Transfer::HandshakeDone(std::optional<std::int64_t> expiry) {
  // TLS 1.3 may report post-handshake messages as handshakes too; only the
  // handshakes before the request count.
  if (phase != Phase::Tls) return;
  if (ServerTls()) serverExpiry = expiry;
  Enter(route.tunnel && !connectAnswered ? Phase::ProxyConnect : Phase::Response);
}

// Before the request is sent, a status line is the proxy's answer to CONNECT,
// which must be exactly 200 (libcurl would take any 2xx).
bool Transfer::StatusLineRead(int code) {
  if (!requestSent && code != 200) {
    failure = ProbeError::Of(ProbeFailure::Proxy, "proxy answered CONNECT with status " + std::to_string(code));
    return false;
  }
  status = code;
  location.reset();
  return true;
}

void Transfer::HeadEnded() {
  if (!requestSent) {
    connectAnswered = true;
    Enter(route.httpsTarget ? Phase::Tls : Phase::Response);
  } else if (status >= 200) {
    headersDone = true;
  }
}

void Transfer::RequestSent() {
  requestSent = true;
  status = 0;
  location.reset();
  Enter(Phase::Response);
}

bool Transfer::ServerTls() const { return route.httpsTarget && !(route.httpsProxy && !connectAnswered); }

ProbeError Transfer::TimedOut() const {
  const std::string after = " after " + std::to_string(LimitOf(phase).count()) + " ms";
  switch (phase) {
    case Phase::Connect:
      return ProbeError::Of(ProbeFailure::Timeout, "no connection" + after);
    case Phase::Tls:
      return ProbeError::Of(ProbeFailure::Timeout, "TLS handshake not done" + after);
    case Phase::ProxyConnect:
      return ProbeError::Of(ProbeFailure::Timeout, "no answer to CONNECT" + after);
    case Phase::Response:
      return ProbeError::Of(ProbeFailure::Timeout, "no response headers" + after);
  }
  return ProbeError::Of(ProbeFailure::Timeout, "timed out");
}

void Transfer::Enter(Phase next) {
  phase = next;
  deadline = Clock::now() + LimitOf(next);
}

milliseconds Transfer::LimitOf(Phase p) const {
  switch (p) {
    case Phase::Connect:
      return limits.connect;
    case Phase::Tls:
      return limits.tlsHandshake;
    case Phase::ProxyConnect:
      return limits.proxyConnect;
    case Phase::Response:
      return limits.responseHeaders;
  }
  return limits.connect;
}

}  // namespace nodeprobe
