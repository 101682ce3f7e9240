#pragma once

// libcurl's callbacks for one request of the probe. Each one reports what it
// saw (a header line, the request leaving, a certificate checked, the
// connection made or refused) to the request's Transfer, which is its
// userData, and decides nothing itself: every move between phases and every
// fact kept is the Transfer's.

#include <curl/curl.h>

#include <cstddef>

namespace nodeprobe {

/// CURLOPT_HEADERFUNCTION: one header line (status lines and the blank line
/// included) of either the CONNECT answer or a response. Returning less than
/// the size stops libcurl.
size_t OnHeader(char* data, size_t size, size_t count, void* userData);

/// CURLOPT_WRITEFUNCTION: the body is never read; what libcurl holds is dropped.
size_t OnBody(char* data, size_t size, size_t count, void* userData);

/// CURLOPT_PREREQFUNCTION: the request itself is about to be sent.
int OnPrereq(void* userData, char* primaryIp, char* localIp, int primaryPort, int localPort);

/// CURLOPT_DEBUGFUNCTION: only used to see a CONNECT request leave.
int OnDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* userData);

/// CURLOPT_SSL_CTX_FUNCTION, called for every TLS connection, the server's
/// and an https proxy's: our own trusted roots, the host name checked against
/// subjectAltName only, and callbacks that report the handshake and what
/// verification shows of the chain.
CURLcode OnSslContext(CURL* easy, void* sslCtx, void* userData);

/// CURLOPT_OPENSOCKETFUNCTION: connects to the first hop's addresses (the one
/// libcurl offers is ignored) and hands the connected socket over, with the
/// address that answered written back; CURL_SOCKET_BAD once a connection
/// failed.
curl_socket_t OnOpenSocket(void* userData, curlsocktype purpose, curl_sockaddr* address);

/// CURLOPT_SOCKOPTFUNCTION: every socket handed over is already connected.
int OnSocketOptions(void* userData, curl_socket_t socket, curlsocktype purpose);

}  // namespace nodeprobe
