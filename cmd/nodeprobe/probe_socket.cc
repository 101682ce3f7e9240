/*
 * Resolves the first hop before libcurl runs, tells libcurl those addresses through a
 * CURLOPT_RESOLVE entry, then opens the TCP connection itself when libcurl asks for a socket and
 * hands it over already connected.
 */
#include "probe_socket.h"

#include <sys/socket.h>

#include <cstring>

#include "tcp_connect.h"

namespace nodeprobe {

ProbeError ResolveFirstHop(Transfer& t, ResolvedHosts& resolved, const std::string& host, const std::string& port) {
  Result<std::vector<SocketAddress>, ProbeError> found = resolved.Find(host, port, t.connectDeadline);
  if (!found.ok()) return found.error();
  t.firstHop = std::move(*found);
  return {};
}

std::string ResolveEntry(const Transfer& t, const std::string& host, const std::string& port) {
  if (IsIpLiteral(host) || t.firstHop.empty()) return "";
  std::string entry = host + ":" + port + ":";
  for (size_t i = 0; i < t.firstHop.size(); ++i) {
    const SocketAddress& a = t.firstHop[i];
    if (i > 0) entry += ',';
    const bool v6 = a.family() == AF_INET6;
    if (v6) entry += '[';
    entry += a.Text();
    if (v6) entry += ']';
  }
  return entry;
}

curl_socket_t OnOpenSocket(void* userData, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(userData);
  // Only the primary connection is served; once this request has failed, no further socket is
  // opened.
  if (purpose != CURLSOCKTYPE_IPCXN || t->failure) return CURL_SOCKET_BAD;
  const ConnectPacing pacing{t->limits.addressMinimum, t->limits.otherFamily};
  Result<TcpConnection, ProbeError> connection = ConnectToAny(t->firstHop, t->connectDeadline, pacing);
  if (!connection.ok()) {
    t->failure = connection.error();
    return CURL_SOCKET_BAD;
  }
  // libcurl keeps this address as the peer's. Its own storage behind the
  // struct is large enough for any address it resolves itself.
  address->family = connection->peer.family();
  address->addrlen = connection->peer.length;
  std::memcpy(&address->addr, &connection->peer.storage, connection->peer.length);
  t->Connected();
  // Release passes ownership of the descriptor to libcurl.
  return connection->fd.Release();
}

// Tells libcurl to skip its own connect on the socket.
int OnSocketOptions(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

}  // namespace nodeprobe
