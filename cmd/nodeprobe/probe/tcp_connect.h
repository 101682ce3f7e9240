#pragma once

// Opening a TCP connection to the first of a host's addresses that answers.

#include <chrono>
#include <vector>

#include "common/fd.h"
#include "common/result.h"
#include "probe/probe_failure.h"
#include "probe/resolve.h"

namespace nodeprobe {

/// How the connection attempts to a host's addresses share their time.
struct ConnectPacing {
  std::chrono::milliseconds addressMinimum{};  // least time one address is given
  std::chrono::milliseconds otherFamily{};     // the second address family starts this much later
};

struct TcpConnection {
  Fd fd;               // connected, non-blocking
  SocketAddress peer;  // the address that answered
};

/// Opens a TCP connection to the first of addresses that accepts it, giving
/// up at deadline. The addresses of the first one's family are tried one
/// after the other, each given the time left divided by the addresses left
/// (at least addressMinimum, never past the deadline); those of the other
/// family are tried the same way, in parallel, from otherFamily on, or at
/// once when the first family has run out of addresses. Fails with the last
/// refusal (Refused, Unreachable, Reset or ConnectOther), or with
/// ConnectTime when no address refused.
Result<TcpConnection, ProbeError> ConnectToAny(const std::vector<SocketAddress>& addresses,
                                               std::chrono::steady_clock::time_point deadline,
                                               const ConnectPacing& pacing);

}  // namespace nodeprobe
