// The reachability probe: one GET, redirects followed in our own loop, with
// libcurl moving the bytes and every decision (proxy, redirects, headers,
// trusted roots, time limits, when to stop) taken here.
#include "probe.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "address.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxRequests = 10;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The stretches of one request, each with its own time limit.
enum class Phase { Connect, Tls, ProxyConnect, Response };

// What one request needs to know about its route, fixed before it starts.
struct Route {
  bool httpsTarget = false;
  bool httpsProxy = false;
  bool tunnel = false;  // CONNECT through an http or https proxy
  bool socks = false;
};

// State of one request, shared with libcurl's callbacks.
struct Transfer {
  Route route;
  ProbeLimits limits;
  TrustRoots* roots = nullptr;

  Phase phase = Phase::Connect;
  Clock::time_point deadline;
  bool requestSent = false;
  bool connectAnswered = false;

  int status = 0;               // of the response whose headers are being read
  std::optional<std::string> location;
  bool headersDone = false;     // the final response's headers are complete
  Error failure;                // decided by a callback; ends the request
  char errorBuffer[CURL_ERROR_SIZE] = {};  // libcurl's own words on a failure

  void Enter(Phase next) {
    phase = next;
    deadline = Clock::now() + LimitOf(next);
  }
  milliseconds LimitOf(Phase p) const {
    switch (p) {
      case Phase::Connect: return limits.connect;
      case Phase::Tls: return limits.tlsHandshake;
      case Phase::ProxyConnect: return limits.proxyConnect;
      case Phase::Response: return limits.responseHeaders;
    }
    return limits.connect;
  }
  // The stretch that follows the TCP connection (to the server or the proxy).
  Phase AfterConnect() const {
    if (route.httpsProxy || (route.httpsTarget && !route.tunnel)) return Phase::Tls;
    if (route.tunnel) return Phase::ProxyConnect;
    return Phase::Response;
  }
  // The stretch that follows a completed TLS handshake.
  Phase AfterTls() const {
    if (route.tunnel && !connectAnswered) return Phase::ProxyConnect;
    return Phase::Response;
  }
};

Error CurlFailure(CURLcode code, const char* errorBuffer) {
  std::string text = "curl: ";
  text += (errorBuffer != nullptr && errorBuffer[0] != '\0') ? errorBuffer : curl_easy_strerror(code);
  return Error::Of(text);
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The ex-data slot of an SSL_CTX that points at the request's Transfer, so
// that the handshake callback can find it.
int TransferIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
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
    t->Enter(t->AfterTls());
  }
}

// Called by libcurl for every TLS connection (server and https proxy): the
// roots are ours alone, loaded on the first handshake of the process.
CURLcode OnSslContext(CURL*, void* sslCtx, void* userData) {
  auto* t = static_cast<Transfer*>(userData);
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  X509_STORE* store = t->roots != nullptr ? t->roots->Store() : nullptr;
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(ctx, store);
  if (SSL_CTX_set_ex_data(ctx, TransferIndex(), t) != 1) return CURLE_SSL_CONNECT_ERROR;
  SSL_CTX_set_info_callback(ctx, OnSslInfo);
  return CURLE_OK;
}

// Only used to see the CONNECT request leave: the TCP connection to the proxy
// is then up (libcurl's connect time covers the tunnel too).
int OnDebug(CURL*, curl_infotype type, char*, size_t, void* userData) {
  auto* t = static_cast<Transfer*>(userData);
  if (type == CURLINFO_HEADER_OUT && !t->requestSent && t->route.tunnel && t->phase == Phase::Connect) {
    t->Enter(Phase::ProxyConnect);
  }
  return 0;
}

int OnPrereq(void* userData, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(userData);
  t->requestSent = true;
  t->status = 0;
  t->location.reset();
  t->Enter(Phase::Response);
  return CURL_PREREQFUNC_OK;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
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

bool IsHeaderNamed(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

// One header line (status lines and the blank line included) of either the
// CONNECT answer or a response. Returning less than the size stops libcurl.
size_t OnHeader(char* data, size_t size, size_t count, void* userData) {
  auto* t = static_cast<Transfer*>(userData);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (t->headersDone) return length;
  int code = StatusOf(line);
  if (code != 0) {
    // Lines before the request is sent are the proxy's answer to CONNECT,
    // which must be exactly 200 (libcurl would take any 2xx).
    if (!t->requestSent && code != 200) {
      t->failure = Error::Of("proxy answered CONNECT with status " + std::to_string(code));
      return 0;
    }
    t->status = code;
    t->location.reset();
    return length;
  }
  if (Trim(line).empty()) {
    if (!t->requestSent) {
      t->connectAnswered = true;
      t->Enter(t->route.httpsTarget ? Phase::Tls : Phase::Response);
    } else if (t->status >= 200) {
      t->headersDone = true;
    }
    return length;
  }
  if (t->requestSent && !t->location && IsHeaderNamed(line, "location")) {
    std::string_view value = Trim(line.substr(9));
    if (!value.empty()) t->location = std::string(value);
  }
  return length;
}

// The body is never read; whatever libcurl already holds is dropped.
size_t OnBody(char*, size_t size, size_t count, void*) { return size * count; }

// Sets options one by one, keeping the first failure.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <typename T>
  void Set(CURLoption option, T value) {
    if (code_ != CURLE_OK) return;
    code_ = curl_easy_setopt(easy_, option, value);
    if (code_ != CURLE_OK) failedOption_ = static_cast<int>(option);
  }
  Error Result() const {
    if (code_ == CURLE_OK) return {};
    return Error::Of("curl option " + std::to_string(failedOption_) + ": " + curl_easy_strerror(code_));
  }

 private:
  CURL* easy_;
  CURLcode code_ = CURLE_OK;
  int failedOption_ = 0;
};

std::string Bracketed(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

long PortNumber(const std::string& port) {
  long value = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

struct RequestHeaders {
  Slist server;
  Slist proxy;
};

Error Append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return Error::Of("out of memory");
  (void)list.release();
  list.reset(next);
  return {};
}

Error BuildHeaders(const HttpAddress& address, const std::string& referer, RequestHeaders& headers) {
  // Host is set explicitly: libcurl leaves out a port that is the scheme's
  // default, and the server must see the address as written.
  for (const std::string& line : {"Host: " + address.hostPort, std::string("User-Agent: nodeprobe/") + NODEPROBE_VERSION,
                                  std::string("Accept-Encoding: gzip"), std::string("Accept:")}) {
    if (Error e = Append(headers.server, line)) return e;
  }
  if (!referer.empty()) {
    if (Error e = Append(headers.server, "Referer: " + referer)) return e;
  }
  // To the proxy: neither on CONNECT nor on an absolute-URI request.
  return Append(headers.proxy, "Proxy-Connection:");
}

// Options that hold for every request.
void SetCommonOptions(Options& o, Transfer& t, char* errorBuffer) {
  o.Set(CURLOPT_NOSIGNAL, 1L);
  o.Set(CURLOPT_ERRORBUFFER, errorBuffer);
  o.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.Set(CURLOPT_FOLLOWLOCATION, 0L);
  o.Set(CURLOPT_AUTOREFERER, 0L);
  o.Set(CURLOPT_PATH_AS_IS, 1L);
  o.Set(CURLOPT_HTTPGET, 1L);
  o.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  o.Set(CURLOPT_HEADERFUNCTION, OnHeader);
  o.Set(CURLOPT_HEADERDATA, &t);
  o.Set(CURLOPT_WRITEFUNCTION, OnBody);
  o.Set(CURLOPT_PREREQFUNCTION, OnPrereq);
  o.Set(CURLOPT_PREREQDATA, &t);
  o.Set(CURLOPT_DEBUGFUNCTION, OnDebug);
  o.Set(CURLOPT_DEBUGDATA, &t);
  o.Set(CURLOPT_VERBOSE, 1L);
  // Our own limits decide; libcurl's connect limit (which also covers TLS and
  // CONNECT) only stands behind them.
  const milliseconds backstop = t.limits.connect + 2 * t.limits.tlsHandshake + t.limits.proxyConnect + milliseconds(5000);
  o.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(backstop.count()));
  o.Set(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 300L);
  o.Set(CURLOPT_TCP_KEEPALIVE, 1L);
  o.Set(CURLOPT_TCP_KEEPIDLE, 30L);
  o.Set(CURLOPT_TCP_KEEPINTVL, 30L);
  // TLS towards the server and towards an https proxy alike.
  const long tlsVersions = static_cast<long>(CURL_SSLVERSION_TLSv1_2) | (static_cast<long>(CURL_SSLVERSION_TLSv1_3) << 16);  // CURL_SSLVERSION_MAX_TLSv1_3
  o.Set(CURLOPT_SSLVERSION, tlsVersions);
  o.Set(CURLOPT_PROXY_SSLVERSION, tlsVersions);
  o.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  o.Set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  o.Set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // NULL (not "") means no file or directory at all: the roots come only from
  // the store installed in the SSL_CTX callback.
  o.Set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
  o.Set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  o.Set(CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
  o.Set(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
  o.Set(CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  o.Set(CURLOPT_SSL_CTX_DATA, &t);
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

Error TimedOut(Phase phase, milliseconds limit) {
  const std::string after = " after " + std::to_string(limit.count()) + " ms";
  switch (phase) {
    case Phase::Connect: return Error::Of("no connection" + after);
    case Phase::Tls: return Error::Of("TLS handshake not done" + after);
    case Phase::ProxyConnect: return Error::Of("no answer to CONNECT" + after);
    case Phase::Response: return Error::Of("no response headers" + after);
  }
  return Error::Of("timed out");
}

// libcurl reports the TCP connection through its connect time; a socks
// negotiation follows it and still counts as connecting.
void NoteConnected(CURL* easy, Transfer& t) {
  if (t.phase != Phase::Connect || t.route.socks) return;
  curl_off_t connectTime = 0;
  if (curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK && connectTime > 0) {
    t.Enter(t.AfterConnect());
  }
}

// Removes the easy handle when the request ends, however it ends; a transfer
// still running (a body never read) is cut off there.
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  ~Attached() { curl_multi_remove_handle(multi_, easy_); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

// Drives one request until its final response's headers have arrived, it
// fails, or the limit of its current stretch runs out.
Error Drive(CURLM* multi, CURL* easy, Transfer& t, const char* errorBuffer) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return Error::Of("curl: cannot start the request");
  Attached attached(multi, easy);
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return Error::Of(std::string("curl: ") + curl_multi_strerror(mc));
    NoteConnected(easy, t);
    if (t.failure) return t.failure;
    if (t.headersDone) return {};
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      if (msg->data.result != CURLE_OK) return CurlFailure(msg->data.result, errorBuffer);
      return Error::Of("the connection ended without a response");
    }
    const Clock::time_point now = Clock::now();
    if (now >= t.deadline) return TimedOut(t.phase, t.LimitOf(t.phase));
    const auto wait = std::min(milliseconds(50), std::chrono::duration_cast<milliseconds>(t.deadline - now) + milliseconds(1));
    mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (mc != CURLM_OK) return Error::Of(std::string("curl: ") + curl_multi_strerror(mc));
  }
}

struct Outcome {
  int status = 0;
  std::optional<std::string> location;
};

// One request of the chain, on the shared handles.
Error SendOne(CURLM* multi, CURL* easy, const HttpAddress& address, const std::string& referer,
              const std::optional<ProxyServer>& proxy, const ProbeSettings& settings, Transfer& t, Outcome& out) {
  // A reset keeps the connection cache, so a later hop can reuse a connection.
  curl_easy_reset(easy);
  t = Transfer{};
  t.limits = settings.limits;
  t.roots = settings.roots;
  t.route.httpsTarget = address.scheme == "https";
  RequestHeaders headers;
  if (Error e = BuildHeaders(address, referer, headers)) return e;

  Options o(easy);
  SetCommonOptions(o, t, t.errorBuffer);
  SetProxyOptions(o, proxy, t.route);
  o.Set(CURLOPT_URL, address.url.c_str());
  o.Set(CURLOPT_HTTPHEADER, headers.server.get());
  o.Set(CURLOPT_PROXYHEADER, headers.proxy.get());
  o.Set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  if (Error e = o.Result()) return e;

  t.Enter(Phase::Connect);
  Error result = Drive(multi, easy, t, t.errorBuffer);
  out.status = t.status;
  out.location = t.location;
  return result;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Error ProbeChain(const std::string& checkUrl, const ProbeSettings& settings) {
  InitCurlOnce();
  ParsedAddress parsed = ParseHttpAddress(checkUrl);
  if (parsed.error) return parsed.error;
  HttpAddress address = std::move(parsed.address);

  // The Transfer outlives the handles: closing a cached TLS connection may
  // still call the handshake callback.
  Transfer transfer;
  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return Error::Of("curl: cannot make a handle");

  std::optional<HttpAddress> previous;
  for (int request = 1;; ++request) {
    std::optional<ProxyServer> proxy;
    if (settings.proxies != nullptr) {
      ProxyChoice choice = settings.proxies->For(address.scheme, address.host, address.port);
      if (choice.error) return choice.error;
      proxy = std::move(choice.proxy);
    }
    const std::string referer = previous ? RefererFor(*previous, address) : std::string();
    Outcome outcome;
    if (Error e = SendOne(multi.get(), easy.get(), address, referer, proxy, settings, transfer, outcome)) return e;
    if (!IsRedirect(outcome.status) || !outcome.location) return {};
    if (request == kMaxRequests) return Error::Of("stopped after 10 redirects");
    ParsedAddress next = ResolveLocation(address, *outcome.location);
    if (next.error) return next.error;
    previous = std::move(address);
    address = std::move(next.address);
  }
}

}  // namespace

// The failure class, status and certificate expiry are not filled in yet:
// a failure is reported as a protocol failure.
ProbeResult Probe(const std::string& checkUrl, const ProbeSettings& settings) {
  const Clock::time_point start = Clock::now();
  ProbeResult result;
  result.error = ProbeChain(checkUrl, settings);
  if (result.error) result.failure = ProbeFailure::Protocol;
  result.duration = Clock::now() - start;
  return result;
}

const ProbeSettings& ProcessProbeSettings() {
  static const ProxyRules proxies(ProxyEnv::FromEnvironment());
  static TrustRoots roots(TrustSources::FromEnvironment());
  static const ProbeSettings settings{&proxies, &roots, ProbeLimits{}};
  return settings;
}
