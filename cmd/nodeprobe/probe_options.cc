#include "probe_options.h"

#include <cctype>

#include "probe_exchange.h"
#include "probe_socket.h"
#include "probe_tls.h"

namespace nodeprobe {

namespace {

using std::chrono::milliseconds;

std::string Bracketed(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

long PortNumber(const std::string& port) {
  long value = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

void SetCallbacks(Options& o, Transfer& t) {
  o.Set(CURLOPT_HEADERFUNCTION, OnHeader);
  o.Set(CURLOPT_HEADERDATA, &t);
  o.Set(CURLOPT_WRITEFUNCTION, OnBody);
  o.Set(CURLOPT_PREREQFUNCTION, OnPrereq);
  o.Set(CURLOPT_PREREQDATA, &t);
  o.Set(CURLOPT_DEBUGFUNCTION, OnDebug);
  o.Set(CURLOPT_DEBUGDATA, &t);
  o.Set(CURLOPT_VERBOSE, 1L);
  o.Set(CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  o.Set(CURLOPT_OPENSOCKETDATA, &t);
  o.Set(CURLOPT_SOCKOPTFUNCTION, OnSocketOptions);
}

// TLS towards the server and towards an https proxy alike. The peer's name
// is checked in the SSL_CTX callback, not by libcurl, whose check would fall
// back to the subject Common Name.
void SetTlsOptions(Options& o, Transfer& t) {
  const long tlsVersions = static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                           (static_cast<long>(CURL_SSLVERSION_TLSv1_3) << 16);  // CURL_SSLVERSION_MAX_TLSv1_3
  o.Set(CURLOPT_SSLVERSION, tlsVersions);
  o.Set(CURLOPT_PROXY_SSLVERSION, tlsVersions);
  o.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.Set(CURLOPT_SSL_VERIFYHOST, 0L);
  o.Set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  o.Set(CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
  // NULL (not "") means no file or directory at all: the roots come only from
  // the store installed in the SSL_CTX callback.
  o.Set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
  o.Set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  o.Set(CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
  o.Set(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
  o.Set(CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  o.Set(CURLOPT_SSL_CTX_DATA, &t);
}

}  // namespace

Error Options::FirstFailure() const {
  if (code_ == CURLE_OK) return {};
  const curl_easyoption* known = curl_easy_option_by_id(failedOption_);
  const std::string name =
      known != nullptr ? std::string("CURLOPT_") + known->name : std::to_string(static_cast<int>(failedOption_));
  return Error::Of("curl option " + name + ": " + curl_easy_strerror(code_));
}

void SetCommonOptions(Options& o, Transfer& t) {
  o.Set(CURLOPT_NOSIGNAL, 1L);
  o.Set(CURLOPT_ERRORBUFFER, t.errorBuffer);
  o.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.Set(CURLOPT_FOLLOWLOCATION, 0L);
  o.Set(CURLOPT_AUTOREFERER, 0L);
  o.Set(CURLOPT_PATH_AS_IS, 1L);
  o.Set(CURLOPT_HTTPGET, 1L);
  o.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  SetCallbacks(o, t);
  // Our own limits decide; libcurl's connect limit (which also covers TLS and
  // CONNECT) only stands behind them.
  const milliseconds backstop =
      t.limits.connect + 2 * t.limits.tlsHandshake + t.limits.proxyConnect + milliseconds(5000);
  o.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(backstop.count()));
  o.Set(CURLOPT_TCP_KEEPALIVE, 1L);
  o.Set(CURLOPT_TCP_KEEPIDLE, 30L);
  o.Set(CURLOPT_TCP_KEEPINTVL, 30L);
  SetTlsOptions(o, t);
  // libcurl's own proxy variables are never read: "" for no proxy, and an
  // empty exemption list so that no_proxy cannot override our choice.
  o.Set(CURLOPT_NOPROXY, "");
}

void SetProxyOptions(Options& o, const std::optional<ProxyServer>& proxy, Route& route) {
  if (!proxy) {
    o.Set(CURLOPT_PROXY, "");
    return;
  }
  long type = CURLPROXY_HTTP;
  if (proxy->kind == ProxyServer::Kind::Https) type = CURLPROXY_HTTPS;
  if (proxy->kind == ProxyServer::Kind::Socks5) type = CURLPROXY_SOCKS5_HOSTNAME;
  route.httpsProxy = proxy->kind == ProxyServer::Kind::Https;
  route.socks = proxy->kind == ProxyServer::Kind::Socks5;
  route.tunnel = route.httpsTarget && !route.socks;
  o.Set(CURLOPT_PROXY, Bracketed(proxy->host).c_str());
  // Explicit, since libcurl's default port for every proxy kind is 1080.
  o.Set(CURLOPT_PROXYPORT, PortNumber(proxy->port));
  o.Set(CURLOPT_PROXYTYPE, type);
  o.Set(CURLOPT_HTTPPROXYTUNNEL, route.tunnel ? 1L : 0L);
  if (proxy->hasCredentials) {
    o.Set(CURLOPT_PROXYUSERNAME, proxy->user.c_str());
    o.Set(CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    o.Set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
    o.Set(CURLOPT_SOCKS5_AUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
  }
}

}  // namespace nodeprobe
