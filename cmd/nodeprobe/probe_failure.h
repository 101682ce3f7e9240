#pragma once

// Why a probe failed: the classes, the details within them, their names in
// reports, and a failure as a value.

#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace nodeprobe {

/// Why a probe failed, in the few classes an operator tells apart first.
enum class ProbeFailure {
  None,       // a final response arrived
  Address,    // the address (or a redirect's Location) cannot be used
  Resolve,    // the server's or the proxy's name did not resolve
  Connect,    // no TCP connection (refused, unreachable, reset while connecting)
  Tls,        // TLS handshake or certificate verification failed
  Proxy,      // the proxy refused or broke the tunnel (CONNECT not answered 200, ...)
  Timeout,    // a phase ran out of time
  Protocol,   // the server's answer was not HTTP, or the connection ended without one
  Redirects,  // the redirect limit was reached
};

/// Which failure within its class: the error that ended the probe (for a
/// certificate, the first that verification reported). Each detail but Other
/// belongs to one class.
enum class FailureDetail {
  Other,
  Unparsable,  // address
  BadEscape,
  Scheme,
  NoSuchName,  // resolve
  NoAddress,
  Refused,  // connect
  Unreachable,
  Reset,
  ResolveTime,  // timeout: the phase whose limit ran out
  ConnectTime,
  TlsTime,
  ProxyTime,
  HeadersTime,
  CertificateExpired,  // tls
  CertificateNotYetValid,
  UnknownIssuer,
  SelfSigned,
  NameMismatch,
  Handshake,
  ProxyAuth,  // proxy
  ProxyStatus,
  Socks,
  Method,
  Malformed,  // protocol
  Http2,
  TooMany,  // redirects
};

/// A failure class and its name in reports (the metrics' reason label).
struct FailureName {
  ProbeFailure failure;
  std::string_view label;
};

/// A detail, the class it belongs to, and its name in reports (the metrics'
/// detail label).
struct DetailName {
  ProbeFailure failure;
  FailureDetail detail;
  std::string_view label;
};

/// Every failure class, None first, each with its name.
std::span<const FailureName> FailureNames();

/// Every detail but Other, grouped by class, each with its name.
std::span<const DetailName> DetailNames();

/// The name of failure ("connect").
std::string_view FailureLabel(ProbeFailure failure);

/// The name of detail within failure ("refused"), or "other" when the detail
/// is not one of that class.
std::string_view DetailLabel(ProbeFailure failure, FailureDetail detail);

/// A failure of the probe with its class and detail; empty on success.
struct ProbeError {
  Error error;
  ProbeFailure failure = ProbeFailure::None;
  FailureDetail detail = FailureDetail::Other;

  static ProbeError Of(ProbeFailure failure, std::string text, FailureDetail detail = FailureDetail::Other) {
    return {Error::Of(std::move(text)), failure, detail};
  }
  explicit operator bool() const { return static_cast<bool>(error); }
};

}  // namespace nodeprobe
