#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/result.h"
#include "probe/lookup_slots.h"
#include "probe/resolve.h"

namespace nodeprobe {

/// The host names one chain of requests has resolved, with their addresses.
/// A name is looked up once per chain: a later request to the same host, on
/// any port, takes the addresses found then. A chain is bounded in time, so
/// addresses are never kept longer than one probe; a failed look-up is not
/// kept at all.
class ResolvedHosts {
 public:
  /// Looks names up holding one of slots, which must outlive the object.
  explicit ResolvedHosts(const LookupSlots& slots) : slots_(slots) {}

  /// The addresses of host with port, from an earlier look-up of this chain,
  /// or else from ResolveHost within deadline.
  Result<std::vector<SocketAddress>, ProbeError> Find(const std::string& host, const std::string& port,
                                                      std::chrono::steady_clock::time_point deadline);

 private:
  const LookupSlots& slots_;
  std::map<std::string, std::vector<SocketAddress>> byHost_;
};

}  // namespace nodeprobe
