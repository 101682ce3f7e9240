#pragma once

// The TLS side of a request: our own trusted roots, the host name checked
// against subjectAltName only, the handshake's place among the phases, and
// the expiry of the server's verified chain.

#include <curl/curl.h>

namespace nodeprobe {

/// libcurl's SSL_CTX callback (CURLOPT_SSL_CTX_FUNCTION), called for every TLS
/// connection, the server's and an https proxy's; userData is the request's
/// Transfer.
CURLcode OnSslContext(CURL* easy, void* sslCtx, void* userData);

}  // namespace nodeprobe
