#include "probe_tls.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "probe_transfer.h"
#include "resolve.h"

namespace nodeprobe {

namespace {

// The ex-data slot of an SSL_CTX that points at the request's Transfer, so
// that the handshake callback can find it.
int TransferIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The peer's name is checked by OpenSSL during verification, against the
// subjectAltName entries only: DNS names against DNS entries (a wildcard
// standing for one whole label), IP addresses against IP entries. The subject
// Common Name never counts. A fully qualified name ("secure.test.") is
// compared without its final dot, as it is sent in the server name
// indication and as certificates carry it.
bool RequireName(SSL_CTX* ctx, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (IsIpLiteral(host)) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  const size_t length = host.size() > 1 && host.back() == '.' ? host.size() - 1 : host.size();
  return X509_VERIFY_PARAM_set1_host(param, host.c_str(), length) == 1;
}

// The earliest notAfter of the chain that the handshake verified, in seconds
// since the epoch; empty when the chain was not verified.
std::optional<std::int64_t> EarliestExpiry(const SSL* ssl) {
  if (SSL_get_verify_result(ssl) != X509_V_OK) return std::nullopt;
  STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl);
  if (chain == nullptr || sk_X509_num(chain) == 0) return std::nullopt;
  std::optional<std::int64_t> earliest;
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    std::tm tm{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(sk_X509_value(chain, i)), &tm) != 1) return std::nullopt;
    const std::int64_t notAfter = timegm(&tm);
    if (!earliest || notAfter < *earliest) earliest = notAfter;
  }
  return earliest;
}

void OnSslInfo(const SSL* ssl, int where, int /*ret*/) {
  auto* t = static_cast<Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TransferIndex()));
  if (t == nullptr) return;
  // TLS 1.3 may report post-handshake messages as handshakes too; only the
  // handshakes before the request count.
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && (t->phase == Phase::Connect)) {
    t->Enter(Phase::Tls);
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0 && t->phase == Phase::Tls) {
    if (t->ServerTls()) t->serverExpiry = EarliestExpiry(ssl);
    t->Enter(t->AfterTls());
  }
}

}  // namespace

// The roots are ours alone, loaded on the first handshake of the process.
CURLcode OnSslContext(CURL*, void* sslCtx, void* userData) {
  auto* t = static_cast<Transfer*>(userData);
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  X509_STORE* store = t->roots != nullptr ? t->roots->Store() : nullptr;
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(ctx, store);
  if (!RequireName(ctx, t->ServerTls() ? t->serverHost : t->proxyHost)) return CURLE_SSL_CONNECT_ERROR;
  if (SSL_CTX_set_ex_data(ctx, TransferIndex(), t) != 1) return CURLE_SSL_CONNECT_ERROR;
  SSL_CTX_set_info_callback(ctx, OnSslInfo);
  return CURLE_OK;
}

}  // namespace nodeprobe
