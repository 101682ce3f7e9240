#pragma once

// Finding a host's addresses within a deadline.

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/result.h"
#include "probe/lookup_slots.h"
#include "probe/probe_failure.h"

namespace nodeprobe {

/// One resolved address of a host, with its port.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  /// The address without its port ("192.0.2.1", "2001:db8::1").
  std::string Text() const;
};

/// True when host is an IPv4 or IPv6 address (without brackets), not a name.
bool IsIpLiteral(const std::string& host);

/// Resolves host (a name or an IP literal) for a TCP connection to port,
/// giving up at deadline. The resolver runs on a thread of its own, holding
/// one of slots, so a slow name server cannot hold the caller past the
/// deadline; a look-up that is abandoned finishes in the background, still
/// holding its slot, and its answer is dropped. When no slot is free before
/// the deadline the look-up times out, as it would have on a free slot
/// behind that name server. When its thread cannot start, the look-up runs
/// in the caller's thread instead (bounded by the resolver's own time-outs)
/// and an answer that came after the deadline counts as none, so a thread
/// of our own that could not start never shows as the server's failure.
/// A name and port already being looked up in this process (by another
/// probe) is not asked again: that look-up's addresses are taken, without a
/// slot; its failure is not, and the look-up is then made anew.
/// Throws std::bad_alloc when the look-up ran out of memory, which is this
/// process's failure, not the name's. Gives the addresses in the resolver's
/// order of preference, never none. Fails with NoSuchName, NoAddress or
/// ResolveOther, or with ResolveTime when the deadline came before an answer.
Result<std::vector<SocketAddress>, ProbeError> ResolveHost(const std::string& host, const std::string& port,
                                                           std::chrono::steady_clock::time_point deadline,
                                                           const LookupSlots& slots);

}  // namespace nodeprobe
