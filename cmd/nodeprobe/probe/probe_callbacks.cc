// libcurl's callbacks: what the exchange shows (header lines, the request
// and a CONNECT leaving, the body dropped), the TLS side (roots, name check,
// handshakes and the chain's facts) and the TCP connection we open ourselves.
#include "probe/probe_callbacks.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/c_ptr.h"
#include "probe/probe_transfer.h"
#include "probe/resolve.h"
#include "probe/tcp_connect.h"

namespace nodeprobe {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool IsHeaderNamed(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

// The status code of a status line ("HTTP/1.1 200 OK", "HTTP/2 200"), or 0.
int StatusOf(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return 0;
  size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// The protocol version of a status line: 1.0, 1.1, 2 ("HTTP/2 200"), or 0.
double VersionOf(std::string_view line) {
  if (line.starts_with("HTTP/1.0 ")) return 1.0;
  if (line.starts_with("HTTP/1.1 ")) return 1.1;
  if (line.starts_with("HTTP/2 ")) return 2;
  return 0;
}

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

size_t OnHeader(char* data, size_t size, size_t count, void* userData) {
  auto* t = static_cast<Transfer*>(userData);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (int code = StatusOf(line); code != 0) return t->StatusLineRead(code, VersionOf(line)) ? length : 0;
  if (Trim(line).empty()) {
    t->HeadEnded();
  } else if (IsHeaderNamed(line, "location")) {
    t->LocationRead(Trim(line.substr(9)));
  }
  return length;
}

size_t OnBody(char*, size_t size, size_t count, void*) { return size * count; }

int OnPrereq(void* userData, char*, char*, int, int) {
  static_cast<Transfer*>(userData)->RequestSent();
  return CURL_PREREQFUNC_OK;
}

// The CONNECT request leaving means the TCP connection to the proxy is up.
int OnDebug(CURL*, curl_infotype type, char*, size_t, void* userData) {
  if (type == CURLINFO_HEADER_OUT) static_cast<Transfer*>(userData)->ConnectSent();
  return 0;
}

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

curl_socket_t OnOpenSocket(void* userData, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(userData);
  if (purpose != CURLSOCKTYPE_IPCXN || t->failure) return CURL_SOCKET_BAD;
  const ConnectPacing pacing{t->limits.addressMinimum, t->limits.otherFamily};
  Result<TcpConnection, ProbeError> connection = ConnectToAny(t->firstHop, t->connectDeadline, pacing);
  if (!connection.ok()) {
    t->ConnectFailed(connection.error());
    return CURL_SOCKET_BAD;
  }
  // libcurl keeps this address as the peer's. Its own storage behind the
  // struct is large enough for any address it resolves itself.
  address->family = connection->peer.family();
  address->addrlen = connection->peer.length;
  std::memcpy(&address->addr, &connection->peer.storage, connection->peer.length);
  t->Connected();
  return connection->fd.Release();
}

int OnSocketOptions(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

}  // namespace nodeprobe
