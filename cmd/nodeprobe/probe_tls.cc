#include "probe_tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "c_ptr.h"
#include "probe_transfer.h"
#include "resolve.h"

namespace nodeprobe {

namespace {

// The ex-data slot of an SSL_CTX that points at the request's Transfer, so
// that the handshake and verification callbacks can find it.
int TransferIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

Transfer* TransferOf(const SSL* ssl) {
  return static_cast<Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TransferIndex()));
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

using Bio = CPtr<BIO, BIO_free>;
using BigNum = CPtr<BIGNUM, BN_free>;

std::string Bounded(std::string text) {
  if (text.size() > kMaxCertificateText) text.resize(kMaxCertificateText);
  return text;
}

// A name in RFC 2253 form; bytes outside ASCII and control characters escaped.
std::string NameText(const X509_NAME* name) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return "";
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  if (length <= 0 || data == nullptr) return "";
  return std::string(data, std::min(static_cast<size_t>(length), kMaxCertificateText));
}

std::string SerialText(const X509* cert) {
  BigNum serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (!serial) return "";
  char* hex = BN_bn2hex(serial.get());
  if (hex == nullptr) return "";
  std::string text = Bounded(hex);
  OPENSSL_free(hex);
  return text;
}

std::optional<std::int64_t> NotAfter(const X509* cert) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return std::nullopt;
  return static_cast<std::int64_t>(timegm(&tm));
}

// What verification has built of the chain so far: the leaf's names and
// serial, and the earliest notAfter of every certificate in it.
ServerCertificate ChainFacts(X509_STORE_CTX* store) {
  ServerCertificate facts;
  const X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf == nullptr) return facts;
  facts.subject = NameText(X509_get_subject_name(leaf));
  facts.issuer = NameText(X509_get_issuer_name(leaf));
  facts.serial = SerialText(leaf);
  facts.expiry = NotAfter(leaf);
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    const std::optional<std::int64_t> notAfter = NotAfter(sk_X509_value(chain, i));
    if (notAfter && (!facts.expiry || *notAfter < *facts.expiry)) facts.expiry = notAfter;
  }
  return facts;
}

// Called by OpenSSL for every certificate of the chain and for every error it
// finds; the verdict stays OpenSSL's, so a chain that failed ends the
// handshake before any request is sent.
int OnVerify(int preverifyOk, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  Transfer* t = ssl != nullptr ? TransferOf(ssl) : nullptr;
  if (t != nullptr) t->CertificateChecked(preverifyOk == 1 ? 0 : X509_STORE_CTX_get_error(store), ChainFacts(store));
  return preverifyOk;
}

void OnSslInfo(const SSL* ssl, int where, int /*ret*/) {
  Transfer* t = TransferOf(ssl);
  if (t == nullptr) return;
  if ((where & SSL_CB_HANDSHAKE_START) != 0) t->HandshakeStarted();
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) t->HandshakeDone(SSL_get_verify_result(ssl) == X509_V_OK);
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
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, OnVerify);
  SSL_CTX_set_info_callback(ctx, OnSslInfo);
  return CURLE_OK;
}

}  // namespace nodeprobe
