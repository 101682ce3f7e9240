#pragma once

// Why a probe failed: the classes, their names in reports, and a failure as a
// value.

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

/// A failure class and its name in reports (the metrics' reason label).
struct FailureName {
  ProbeFailure failure;
  std::string_view label;
};

/// Every failure class, None first, each with its name.
std::span<const FailureName> FailureNames();

/// The name of failure ("connect").
std::string_view FailureLabel(ProbeFailure failure);

/// A failure of the probe with its class; empty on success.
struct ProbeError {
  Error error;
  ProbeFailure failure = ProbeFailure::None;

  static ProbeError Of(ProbeFailure failure, std::string text) { return {Error::Of(std::move(text)), failure}; }
  explicit operator bool() const { return static_cast<bool>(error); }
};

}  // namespace nodeprobe
