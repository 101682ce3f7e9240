#include "probe_transfer.h"

namespace nodeprobe {

using std::chrono::milliseconds;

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

Phase Transfer::AfterConnect() const {
  if (route.httpsProxy || (route.httpsTarget && !route.tunnel)) return Phase::Tls;
  if (route.tunnel) return Phase::ProxyConnect;
  return Phase::Response;
}

Phase Transfer::AfterTls() const {
  if (route.tunnel && !connectAnswered) return Phase::ProxyConnect;
  return Phase::Response;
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

}  // namespace nodeprobe
