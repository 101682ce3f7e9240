#include "probe_classify.h"

#include <openssl/x509_vfy.h>

#include <string>

namespace nodeprobe {

namespace {

// A code that names no class (the connection broke, say) is read by the
// stretch it broke in.
ProbeFailure ClassOf(CURLcode code, Phase phase) {
  switch (code) {
    // Addresses and schemes are checked before libcurl sees them; what it
    // calls an unsupported protocol then is a reply that is no HTTP.
    case CURLE_URL_MALFORMAT:
      return ProbeFailure::Address;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ProbeFailure::Resolve;
    case CURLE_COULDNT_CONNECT:
      return ProbeFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ProbeFailure::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ProbeFailure::Tls;
    case CURLE_PROXY:
      return ProbeFailure::Proxy;
    default:
      break;
  }
  if (phase == Phase::Tls) return ProbeFailure::Tls;
  if (phase == Phase::ProxyConnect) return ProbeFailure::Proxy;
  return ProbeFailure::Protocol;
}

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
      return FailureDetail::Other;
  }
}

// Roots that cannot be had are no fault of the handshake; a handshake that
// failed without a certificate error is the handshake's.
FailureDetail TlsDetail(CURLcode code, const Transfer& t) {
  if (t.firstVerifyError != 0) return CertificateDetail(t.firstVerifyError);
  if (code == CURLE_SSL_CACERT_BADFILE) return FailureDetail::Other;
  return FailureDetail::Handshake;
}

FailureDetail DetailOf(ProbeFailure failure, CURLcode code, const Transfer& t) {
  switch (failure) {
    case ProbeFailure::Tls:
      return TlsDetail(code, t);
    case ProbeFailure::Proxy:
      return t.route.socks && code == CURLE_PROXY ? FailureDetail::Socks : FailureDetail::Other;
    case ProbeFailure::Timeout:
      return t.TimedOut().detail;
    case ProbeFailure::Protocol:
      if (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL) return FailureDetail::Malformed;
      if (code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM) return FailureDetail::Http2;
      return FailureDetail::Other;
    default:
      return FailureDetail::Other;
  }
}

FailureDetail DetailOf(NetworkCause cause) {
  switch (cause) {
    case NetworkCause::NoSuchName:
      return FailureDetail::NoSuchName;
    case NetworkCause::NoAddress:
      return FailureDetail::NoAddress;
    case NetworkCause::Refused:
      return FailureDetail::Refused;
    case NetworkCause::Unreachable:
      return FailureDetail::Unreachable;
    case NetworkCause::Reset:
      return FailureDetail::Reset;
    case NetworkCause::Other:
      break;
  }
  return FailureDetail::Other;
}

}  // namespace

ProbeError CurlFailure(CURLcode code, const Transfer& t) {
  std::string text = "curl: ";
  text += t.errorBuffer[0] != '\0' ? t.errorBuffer : curl_easy_strerror(code);
  const ProbeFailure failure = ClassOf(code, t.phase);
  return ProbeError::Of(failure, text, DetailOf(failure, code, t));
}

ProbeError AddressFailure(const AddressRefusal& refusal) {
  FailureDetail detail = FailureDetail::Other;
  if (refusal.fault == AddressFault::Unparsable) detail = FailureDetail::Unparsable;
  if (refusal.fault == AddressFault::BadEscape) detail = FailureDetail::BadEscape;
  if (refusal.fault == AddressFault::Scheme) detail = FailureDetail::Scheme;
  return {refusal.error, ProbeFailure::Address, detail};
}

ProbeError ResolveFailure(const NetworkError& e) {
  if (e.timedOut) return {e.error, ProbeFailure::Timeout, FailureDetail::ResolveTime};
  return {e.error, ProbeFailure::Resolve, DetailOf(e.cause)};
}

ProbeError ConnectFailure(const NetworkError& e) {
  if (e.timedOut) return {e.error, ProbeFailure::Timeout, FailureDetail::ConnectTime};
  return {e.error, ProbeFailure::Connect, DetailOf(e.cause)};
}

}  // namespace nodeprobe
