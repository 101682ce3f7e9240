#pragma once

// Why a probe failed: the classes, the details within them, their names in
// reports, and a failure as a value. A detail belongs to exactly one class,
// so the place that sees a failure names its detail and nothing else.

#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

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
/// certificate, the first that verification reported). Each class has its
/// own Other, for a failure of that class that no finer detail names.
enum class FailureDetail {
  None,  // the probe succeeded
  Unparsable,
  BadEscape,
  Scheme,
  AddressOther,
  NoSuchName,
  NoAddress,
  ResolveOther,
  Refused,
  Unreachable,
  Reset,
  ConnectOther,
  CertificateExpired,
  CertificateNotYetValid,
  UnknownIssuer,
  SelfSigned,
  NameMismatch,
  Handshake,
  TlsOther,
  ProxyAuth,
  ProxyStatus,
  Socks,
  Method,
  ProxyOther,
  ResolveTime,  // timeout: the phase whose limit ran out
  ConnectTime,
  TlsTime,
  ProxyTime,
  HeadersTime,
  TimeoutOther,
  Malformed,
  Http2,
  ProtocolOther,
  TooMany,
  RedirectsOther,  // the last: the table has one row for each, in this order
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

/// Every detail but None, grouped by class, each with its class and name.
std::span<const DetailName> DetailNames();

/// The name of failure ("connect").
std::string_view FailureLabel(ProbeFailure failure);

/// The class detail belongs to (None for None).
ProbeFailure FailureOf(FailureDetail detail);

/// The name of detail within its class ("refused", "other").
std::string_view DetailLabel(FailureDetail detail);

/// A failure of the probe, named by its detail; empty on success.
struct ProbeError {
  Error error;
  FailureDetail detail = FailureDetail::None;

  static ProbeError Of(FailureDetail detail, std::string text) { return {Error::Of(std::move(text)), detail}; }
  static ProbeError Of(FailureDetail detail, Error error) { return {std::move(error), detail}; }
  ProbeFailure failure() const { return FailureOf(detail); }
  explicit operator bool() const { return static_cast<bool>(error); }
};

}  // namespace nodeprobe
