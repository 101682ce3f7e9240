#include "probe/probe_transfer.h"

#include <openssl/x509_vfy.h>

#include <cstddef>

#include "common/enum_table.h"

namespace nodeprobe {

namespace {

using Seconds = std::chrono::duration<double>;

// What each stretch of a request is bound by and charged to, and how running
// out of its time is reported.
struct PhaseRow {
  Phase phase;
  std::chrono::milliseconds ProbeLimits::*limit;
  std::optional<Seconds> PhaseTimes::*time;
  FailureDetail timeout;
  const char* unfinished;  // what had not happened when the time ran out
};

// One row for each phase, in the order of the enumeration.
constexpr PhaseRow kPhases[] = {
    {Phase::Connect, &ProbeLimits::connect, &PhaseTimes::connect, FailureDetail::ConnectTime, "no connection"},
    {Phase::Tls, &ProbeLimits::tlsHandshake, &PhaseTimes::tls, FailureDetail::TlsTime, "TLS handshake not done"},
    {Phase::ProxyConnect, &ProbeLimits::proxyConnect, &PhaseTimes::proxy, FailureDetail::ProxyTime,
     "no answer to CONNECT"},
    {Phase::Response, &ProbeLimits::responseHeaders, &PhaseTimes::request, FailureDetail::HeadersTime,
     "no response headers"},
};

static_assert(RowsInOrder(kPhases, &PhaseRow::phase, Phase::Response));

const PhaseRow& RowOf(Phase phase) { return kPhases[static_cast<std::size_t>(phase)]; }

FailureDetail CertificateDetail(int verifyError) {
  switch (verifyError) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return FailureDetail::CertificateExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return FailureDetail::CertificateNotYetValid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return FailureDetail::UnknownIssuer;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return FailureDetail::SelfSigned;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return FailureDetail::NameMismatch;
    default:
      return FailureDetail::TlsOther;
  }
}

// Roots that cannot be had are no fault of the handshake; a handshake that
// failed without a certificate error is the handshake's.
FailureDetail TlsDetail(CURLcode code, int firstVerifyError) {
  if (firstVerifyError != 0) return CertificateDetail(firstVerifyError);
  if (code == CURLE_SSL_CACERT_BADFILE) return FailureDetail::TlsOther;
  return FailureDetail::Handshake;
}

// A code that names no failure of its own, by the stretch it came in.
FailureDetail DetailByPhase(CURLcode code, Phase phase, int firstVerifyError) {
  if (phase == Phase::Tls) return TlsDetail(code, firstVerifyError);
  if (phase == Phase::ProxyConnect) return FailureDetail::ProxyOther;
  if (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL) return FailureDetail::Malformed;
  if (code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM) return FailureDetail::Http2;
  return FailureDetail::ProtocolOther;
}

}  // namespace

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
  if (headersDone) return true;
  if (!requestSent && code != 200) {
    failure = ProbeError::Of(code == 407 ? FailureDetail::ProxyAuth : FailureDetail::ProxyStatus,
                             "proxy answered CONNECT with status " + std::to_string(code));
    return false;
  }
  status = code;
  httpVersion = version;
  location.reset();
  return true;
}

void Transfer::LocationRead(std::string_view value) {
  if (headersDone || !requestSent || location || value.empty()) return;
  location = std::string(value);
}

void Transfer::HeadEnded() {
  if (headersDone) return;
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

void Transfer::ConnectFailed(ProbeError error) { failure = std::move(error); }

void Transfer::Finished() { Charge(); }

// A socks negotiation follows the TCP connection and still counts as connecting.
bool Transfer::ConnectingEndsWithTcp() const { return phase == Phase::Connect && !route.socks; }

bool Transfer::ServerTls() const { return route.httpsTarget && !(route.httpsProxy && !connectAnswered); }

ProbeError Transfer::TimedOut() const {
  const PhaseRow& row = RowOf(phase);
  return ProbeError::Of(row.timeout,
                        std::string(row.unfinished) + " after " + std::to_string((limits.*row.limit).count()) + " ms");
}

ProbeError Transfer::CurlFailure(CURLcode code) const {
  std::string text = "curl: ";
  text += errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
  return ProbeError::Of(CurlDetail(code), text);
}

FailureDetail Transfer::CurlDetail(CURLcode code) const {
  switch (code) {
    // Addresses and schemes are checked before libcurl sees them; what it
    // calls an unsupported protocol then is a reply that is no HTTP.
    case CURLE_URL_MALFORMAT:
      return FailureDetail::AddressOther;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FailureDetail::ResolveOther;
    case CURLE_COULDNT_CONNECT:
      return FailureDetail::ConnectOther;
    case CURLE_OPERATION_TIMEDOUT:
      return RowOf(phase).timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return TlsDetail(code, firstVerifyError);
    case CURLE_PROXY:
      return route.socks ? FailureDetail::Socks : FailureDetail::ProxyOther;
    default:
      return DetailByPhase(code, phase, firstVerifyError);
  }
}

void Transfer::Enter(Phase next) {
  Charge();
  phase = next;
  deadline = charged_ + limits.*RowOf(next).limit;
  counting_ = RowOf(next).time;
}

void Transfer::Charge() {
  const Clock::time_point now = Clock::now();
  std::optional<Seconds>& counted = times.*counting_;
  counted = counted.value_or(Seconds{}) + (now - charged_);
  charged_ = now;
}

}  // namespace nodeprobe
