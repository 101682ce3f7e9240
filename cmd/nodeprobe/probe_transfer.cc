#include "probe_transfer.h"

namespace nodeprobe {

using std::chrono::milliseconds;

void Transfer::Started() {
  // The connect limit covers resolving the first hop's name too.
  charged_ = Clock::now();
  Enter(Phase::Connect);
  connectDeadline = deadline;
  counting_ = &PhaseTimes::resolve;
}

void Transfer::Resolved() {
  Charge();
  counting_ = &PhaseTimes::connect;
}

void Transfer::Reused() {
  if (!ConnectingEndsWithTcp()) return;
  // What passed since the name was resolved is the request's own.
  counting_ = &PhaseTimes::request;
  Enter(Phase::Response);
}

void Transfer::Connected() {
  if (!ConnectingEndsWithTcp()) return;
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

void Transfer::CertificateChecked(int error, ServerCertificate facts) {
  if (error != 0 && firstVerifyError == 0) firstVerifyError = error;
  if (ServerTls()) serverCertificate = std::move(facts);
}

void Transfer::HandshakeDone(bool verified) {
  // TLS 1.3 may report post-handshake messages as handshakes too; only the
  // handshakes before the request count.
  if (phase != Phase::Tls) return;
  // A resumed session is not verified again: what an earlier handshake
  // with the server showed stands.
  if (ServerTls() && serverCertificate) serverCertificate->verified = verified;
  Enter(route.tunnel && !connectAnswered ? Phase::ProxyConnect : Phase::Response);
}

// Before the request is sent, a status line is the proxy's answer to CONNECT,
// which must be exactly 200 (libcurl would take any 2xx).
bool Transfer::StatusLineRead(int code, double version) {
  if (!requestSent && code != 200) {
    failure = ProbeError::Of(ProbeFailure::Proxy, "proxy answered CONNECT with status " + std::to_string(code),
                             code == 407 ? FailureDetail::ProxyAuth : FailureDetail::ProxyStatus);
    return false;
  }
  status = code;
  httpVersion = version;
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
  httpVersion = 0;
  location.reset();
  Enter(Phase::Response);
}

void Transfer::Finished() { Charge(); }

// A socks negotiation follows the TCP connection and still counts as connecting.
bool Transfer::ConnectingEndsWithTcp() const { return phase == Phase::Connect && !route.socks; }

bool Transfer::ServerTls() const { return route.httpsTarget && !(route.httpsProxy && !connectAnswered); }

ProbeError Transfer::TimedOut() const {
  const std::string after = " after " + std::to_string(LimitOf(phase).count()) + " ms";
  switch (phase) {
    case Phase::Connect:
      return ProbeError::Of(ProbeFailure::Timeout, "no connection" + after, FailureDetail::ConnectTime);
    case Phase::Tls:
      return ProbeError::Of(ProbeFailure::Timeout, "TLS handshake not done" + after, FailureDetail::TlsTime);
    case Phase::ProxyConnect:
      return ProbeError::Of(ProbeFailure::Timeout, "no answer to CONNECT" + after, FailureDetail::ProxyTime);
    case Phase::Response:
      return ProbeError::Of(ProbeFailure::Timeout, "no response headers" + after, FailureDetail::HeadersTime);
  }
  return ProbeError::Of(ProbeFailure::Timeout, "timed out");
}

void Transfer::Enter(Phase next) {
  Charge();
  phase = next;
  deadline = charged_ + LimitOf(next);
  switch (next) {
    case Phase::Connect:
      counting_ = &PhaseTimes::connect;
      break;
    case Phase::Tls:
      counting_ = &PhaseTimes::tls;
      break;
    case Phase::ProxyConnect:
      counting_ = &PhaseTimes::proxy;
      break;
    case Phase::Response:
      counting_ = &PhaseTimes::request;
      break;
  }
}

void Transfer::Charge() {
  const Clock::time_point now = Clock::now();
  std::optional<Seconds>& counted = times.*counting_;
  counted = counted.value_or(Seconds{}) + (now - charged_);
  charged_ = now;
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
