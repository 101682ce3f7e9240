#pragma once

// The TLS side of a request: our own trusted roots, the host name checked
// against subjectAltName only, the handshake's place among the phases, and
// the expiry of the server's verified chain.

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <optional>

namespace nodeprobe {

/// libcurl's SSL_CTX callback (CURLOPT_SSL_CTX_FUNCTION), called for every TLS
/// connection, the server's and an https proxy's; userData is the request's
/// Transfer.
CURLcode OnSslContext(CURL* easy, void* sslCtx, void* userData);

/// The earliest notAfter of the chain that the handshake verified, in seconds
/// since the epoch; empty when the chain was not verified.
std::optional<std::int64_t> EarliestExpiry(const SSL* ssl);

}  // namespace nodeprobe
