#pragma once

// The TCP connection of a request, opened by us rather than by libcurl: the
// first hop's name is resolved before the request starts (once per chain),
// and libcurl is handed a socket already connected to one of its addresses.

#include <curl/curl.h>

#include <string>

#include "probe_transfer.h"
#include "resolved_hosts.h"

namespace nodeprobe {

/// Finds the first hop's addresses (host and port, a name or an IP literal)
/// for t.firstHop: those the chain already resolved for host, or else a
/// look-up within the connect limit, whose deadline t.connectDeadline holds.
ProbeError ResolveFirstHop(Transfer& t, ResolvedHosts& resolved, const std::string& host, const std::string& port);

/// The CURLOPT_RESOLVE entry that keeps libcurl from resolving host again
/// ("host:port:address,..."), or "" for an IP literal, which needs none.
std::string ResolveEntry(const Transfer& t, const std::string& host, const std::string& port);

/// CURLOPT_OPENSOCKETFUNCTION: connects to the first hop's addresses (the one
/// libcurl offers is ignored) and hands the connected socket over, with the
/// address that answered written back; CURL_SOCKET_BAD once a connection
/// failed. userData is the request's Transfer.
curl_socket_t OnOpenSocket(void* userData, curlsocktype purpose, curl_sockaddr* address);

/// CURLOPT_SOCKOPTFUNCTION: every socket handed over is already connected.
int OnSocketOptions(void* userData, curl_socket_t socket, curlsocktype purpose);

}  // namespace nodeprobe
