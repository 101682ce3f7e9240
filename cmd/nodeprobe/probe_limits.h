#pragma once

// The probe's bounds, each written once: the standard time limits and the
// redirect limit.

#include <chrono>
#include <cstddef>

namespace nodeprobe {

/// Requests in one chain: the first and the redirects it follows.
inline constexpr int kMaxRequests = 10;

/// The longest text kept of a certificate's subject, issuer or serial number.
inline constexpr std::size_t kMaxCertificateText = 256;

/// The stack of each thread the commands start themselves: the probe workers
/// of nodeprobe-metrics and the name look-ups. The C library's default is
/// 8 MiB of address space a thread. A probe (libcurl, OpenSSL's handshake and
/// verification, the resolver's look-up) ran every end-to-end test of a
/// Release build within 64 KiB; eight times that leaves room for the
/// sanitizer builds' larger frames.
inline constexpr std::size_t kThreadStackBytes = 512 * 1024;

inline constexpr std::chrono::milliseconds kConnectLimit{30000};
inline constexpr std::chrono::milliseconds kTlsHandshakeLimit{10000};
inline constexpr std::chrono::milliseconds kProxyConnectLimit{60000};
inline constexpr std::chrono::milliseconds kResponseHeadersLimit{30000};
inline constexpr std::chrono::milliseconds kAddressMinimum{2000};
inline constexpr std::chrono::milliseconds kOtherFamilyDelay{300};

/// Time limits of one probe; each phase has its own.
struct ProbeLimits {
  // Resolving the name (of the server, or of the proxy) and opening the TCP
  // connection, together, shared among the addresses that the name resolves to.
  std::chrono::milliseconds connect = kConnectLimit;
  std::chrono::milliseconds tlsHandshake = kTlsHandshakeLimit;        // each TLS handshake (server or https proxy)
  std::chrono::milliseconds proxyConnect = kProxyConnectLimit;        // a CONNECT through a proxy, until its answer
  std::chrono::milliseconds responseHeaders = kResponseHeadersLimit;  // from sending a request to its response headers
  std::chrono::milliseconds addressMinimum = kAddressMinimum;         // the least share of `connect` one address gets
  std::chrono::milliseconds otherFamily = kOtherFamilyDelay;  // when the other address family starts in parallel
};

}  // namespace nodeprobe
