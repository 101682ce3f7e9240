/*
 * Names each failure class and each detail for reports, from two constant tables that the span
 * accessors expose whole and the label lookups scan in order.
 */
#include "probe_failure.h"

namespace nodeprobe {

namespace {

// One entry per class; FailureLabel falls back to "protocol" for a value missing here.
constexpr FailureName kNames[] = {
    {ProbeFailure::None, "none"},       {ProbeFailure::Address, "address"},   {ProbeFailure::Resolve, "resolve"},
    {ProbeFailure::Connect, "connect"}, {ProbeFailure::Tls, "tls"},           {ProbeFailure::Proxy, "proxy"},
    {ProbeFailure::Timeout, "timeout"}, {ProbeFailure::Protocol, "protocol"}, {ProbeFailure::Redirects, "redirects"},
};

using F = ProbeFailure;
using D = FailureDetail;

// Labels are unique only within a class: "resolve" and "tls" are class names and also timeout
// details, so a detail label is read together with its class.
constexpr DetailName kDetails[] = {
    {F::Address, D::Unparsable, "unparsable"},
    {F::Address, D::BadEscape, "bad-escape"},
    {F::Address, D::Scheme, "scheme"},
    {F::Resolve, D::NoSuchName, "no-such-name"},
    {F::Resolve, D::NoAddress, "no-address"},
    {F::Connect, D::Refused, "refused"},
    {F::Connect, D::Unreachable, "unreachable"},
    {F::Connect, D::Reset, "reset"},
    {F::Timeout, D::ResolveTime, "resolve"},
    {F::Timeout, D::ConnectTime, "connect"},
    {F::Timeout, D::TlsTime, "tls"},
    {F::Timeout, D::ProxyTime, "proxy"},
    {F::Timeout, D::HeadersTime, "headers"},
    {F::Tls, D::CertificateExpired, "certificate-expired"},
    {F::Tls, D::CertificateNotYetValid, "certificate-not-yet-valid"},
    {F::Tls, D::UnknownIssuer, "unknown-issuer"},
    {F::Tls, D::SelfSigned, "self-signed"},
    {F::Tls, D::NameMismatch, "name-mismatch"},
    {F::Tls, D::Handshake, "handshake"},
    {F::Proxy, D::ProxyAuth, "proxy-auth"},
    {F::Proxy, D::ProxyStatus, "proxy-status"},
    {F::Proxy, D::Socks, "socks"},
    {F::Proxy, D::Method, "method"},
    {F::Protocol, D::Malformed, "malformed"},
    {F::Protocol, D::Http2, "http2"},
    {F::Redirects, D::TooMany, "too-many"},
};

}  // namespace

std::span<const FailureName> FailureNames() { return kNames; }

std::span<const DetailName> DetailNames() { return kDetails; }

std::string_view DetailLabel(ProbeFailure failure, FailureDetail detail) {
  // A linear scan over the 26 entries; the first match on both class and detail wins.
  for (const DetailName& name : kDetails) {
    if (name.failure == failure && name.detail == detail) return name.label;
  }
  // A detail paired with the wrong class also lands here: (Connect, ResolveTime) gives "other".
  return "other";
}

std::string_view FailureLabel(ProbeFailure failure) {
  for (const FailureName& name : kNames) {
    if (name.failure == failure) return name.label;
  }
  return "protocol";
}

}  // namespace nodeprobe
