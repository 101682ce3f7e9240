/*
 * Keeps each host's addresses from its first successful look-up and reuses them on any port by
 * rewriting the port inside every stored address. Find asks the map first and falls back to
 * ResolveHost; only a success is stored, replacing any earlier entry.
 */
#include "probe/resolved_hosts.h"

#include <netinet/in.h>

#include <charconv>

namespace nodeprobe {

namespace {

// The same addresses with another port; false when port is no port number.
bool WithPort(std::vector<SocketAddress>& addresses, const std::string& port) {
  unsigned number = 0;
  const auto [end, code] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Fails on "", "80x", "+80" or "70000": from_chars takes no sign and must consume the whole
  // string.
  if (code != std::errc() || end != port.data() + port.size() || number > 65535) return false;
  const in_port_t network = htons(static_cast<in_port_t>(number));
  for (SocketAddress& a : addresses) {
    if (a.family() == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = network;
    } else {
      reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = network;
    }
  }
  return true;
}

}  // namespace

Result<std::vector<SocketAddress>, ProbeError> ResolvedHosts::Find(const std::string& host, const std::string& port,
                                                                   std::chrono::steady_clock::time_point deadline) {
  auto known = byHost_.find(host);
  if (known != byHost_.end()) {
    // A copy, so rewriting its port leaves the cached entry as it was.
    std::vector<SocketAddress> addresses = known->second;
    // A port that is no number skips the cache, and ResolveHost reports on it.
    if (WithPort(addresses, port)) return addresses;
  }
  Result<std::vector<SocketAddress>, ProbeError> resolved = ResolveHost(host, port, deadline, slots_);
  if (resolved.ok()) byHost_[host] = *resolved;
  return resolved;
}

}  // namespace nodeprobe
