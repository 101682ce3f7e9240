#include "probe_classify.h"

#include <openssl/x509_vfy.h>

#include <string>

namespace nodeprobe {

namespace {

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
FailureDetail TlsDetail(CURLcode code, const Transfer& t) {
  if (t.firstVerifyError != 0) return CertificateDetail(t.firstVerifyError);
  if (code == CURLE_SSL_CACERT_BADFILE) return FailureDetail::TlsOther;
  return FailureDetail::Handshake;
}

// A code that names no failure of its own (the connection broke, say) is
// read by the stretch it broke in.
FailureDetail DetailByPhase(CURLcode code, const Transfer& t) {
  if (t.phase == Phase::Tls) return TlsDetail(code, t);
  if (t.phase == Phase::ProxyConnect) return FailureDetail::ProxyOther;
  if (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL) return FailureDetail::Malformed;
  if (code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM) return FailureDetail::Http2;
  return FailureDetail::ProtocolOther;
}

FailureDetail DetailOf(CURLcode code, const Transfer& t) {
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
      return t.TimedOut().detail;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return TlsDetail(code, t);
    case CURLE_PROXY:
      return t.route.socks ? FailureDetail::Socks : FailureDetail::ProxyOther;
    default:
      return DetailByPhase(code, t);
  }
}

}  // namespace

ProbeError CurlFailure(CURLcode code, const Transfer& t) {
  std::string text = "curl: ";
  text += t.errorBuffer[0] != '\0' ? t.errorBuffer : curl_easy_strerror(code);
  return ProbeError::Of(DetailOf(code, t), text);
}

}  // namespace nodeprobe
