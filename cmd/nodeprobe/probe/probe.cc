// The reachability probe: one GET, redirects followed in our own loop, with
// libcurl moving the bytes and every decision (proxy, redirects, headers,
// trusted roots, connections, time limits, when to stop) taken here. The
// chain's requests share one pair of handles and write what each found into
// the chain's one result.
#include "probe/probe.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "common/bounds.h"
#include "common/c_ptr.h"
#include "probe/address.h"
#include "probe/probe_callbacks.h"
#include "probe/probe_transfer.h"
#include "probe/proxy.h"
#include "probe/resolved_hosts.h"

namespace nodeprobe {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using Easy = CPtr<CURL, curl_easy_cleanup>;
using Multi = CPtr<CURLM, curl_multi_cleanup>;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

ProbeError Internal(const std::string& text) { return ProbeError::Of(FailureDetail::ProtocolOther, text); }

// The header lines of a request.

using Slist = CPtr<curl_slist, curl_slist_free_all>;

// The header lists of one request; they must live as long as the request.
struct RequestHeaders {
  Slist server;
  Slist proxy;
};

// libcurl's failures to allocate are this process's, never the server's: so
// they are std::bad_alloc, as in C++ code, and never a finding.

// The handle libcurl made, or std::bad_alloc when it could make none.
template <typename Handle>
Handle Made(Handle handle) {
  if (!handle) throw std::bad_alloc();
  return handle;
}

void Append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) throw std::bad_alloc();
  (void)list.release();
  list.reset(next);
}

// The headers sent to the server (and none of libcurl's own to the proxy).
void BuildHeaders(const HttpAddress& address, const std::string& referer, RequestHeaders& headers) {
  // Host is set explicitly: libcurl leaves out a port that is the scheme's
  // default, and the server must see the address as written.
  for (const std::string& line :
       {"Host: " + address.hostPort, std::string("User-Agent: nodeprobe/") + NODEPROBE_VERSION,
        std::string("Accept-Encoding: gzip"), std::string("Accept:")}) {
    Append(headers.server, line);
  }
  if (!referer.empty()) Append(headers.server, "Referer: " + referer);
  // To the proxy: neither on CONNECT nor on an absolute-URI request.
  Append(headers.proxy, "Proxy-Connection:");
}

// The libcurl options of a request.

// Sets options one by one, keeping the first failure.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <typename T>
  void Set(CURLoption option, T value) {
    if (code_ != CURLE_OK) return;
    code_ = curl_easy_setopt(easy_, option, value);
    if (code_ == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();  // a copied string value
    if (code_ != CURLE_OK) failedOption_ = option;
  }
  // The first failure, naming the option ("curl option CURLOPT_URL: ...").
  Error FirstFailure() const;

 private:
  CURL* easy_;
  CURLcode code_ = CURLE_OK;
  CURLoption failedOption_{};
};

Error Options::FirstFailure() const {
  if (code_ == CURLE_OK) return {};
  const curl_easyoption* known = curl_easy_option_by_id(failedOption_);
  const std::string name =
      known != nullptr ? std::string("CURLOPT_") + known->name : std::to_string(static_cast<int>(failedOption_));
  return Error::Of("curl option " + name + ": " + curl_easy_strerror(code_));
}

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

// Options that hold for every request: callbacks on t, protocols, TLS, limits.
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
  const milliseconds backstop = RequestSentWorstCase(t.limits) + kLibraryConnectMargin;
  o.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(backstop.count()));
  o.Set(CURLOPT_TCP_KEEPALIVE, 1L);
  o.Set(CURLOPT_TCP_KEEPIDLE, 30L);
  o.Set(CURLOPT_TCP_KEEPINTVL, 30L);
  SetTlsOptions(o, t);
  // libcurl's own proxy variables are never read: "" for no proxy, and an
  // empty exemption list so that no_proxy cannot override our choice.
  o.Set(CURLOPT_NOPROXY, "");
}

// The proxy of the request, or none; fills in the proxy's part of the route.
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

// The first hop, resolved before the request starts.

// The host and port of the first hop: the proxy, or else the server.
std::pair<std::string, std::string> FirstHop(const HttpAddress& address, const std::optional<ProxyServer>& proxy) {
  if (proxy) return {proxy->host, proxy->port};
  if (!address.port.empty()) return {address.host, address.port};
  return {address.host, address.scheme == "https" ? "443" : "80"};
}

// The first hop's addresses (host and port, a name or an IP literal) for
// t.firstHop: those the chain already resolved for host, or else a look-up
// within the connect limit, whose deadline t.connectDeadline holds.
ProbeError ResolveFirstHop(Transfer& t, ResolvedHosts& resolved, const std::string& host, const std::string& port) {
  Result<std::vector<SocketAddress>, ProbeError> found = resolved.Find(host, port, t.connectDeadline);
  if (!found.ok()) return found.error();
  t.firstHop = std::move(*found);
  return {};
}

// The CURLOPT_RESOLVE entry that keeps libcurl from resolving host again
// ("host:port:address,..."), or "" for an IP literal, which needs none.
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

// Driving a request.

// libcurl reports the TCP connection of a reused connection, for which no
// socket is opened, through its connect time.
void NoteReused(CURL* easy, Transfer& t) {
  if (t.phase != Phase::Connect) return;
  curl_off_t connectTime = 0;
  if (curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK && connectTime > 0) {
    t.Reused();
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
ProbeError Drive(CURLM* multi, CURL* easy, Transfer& t) {
  const CURLMcode added = curl_multi_add_handle(multi, easy);
  if (added == CURLM_OUT_OF_MEMORY) throw std::bad_alloc();
  if (added != CURLM_OK) return Internal("curl: cannot start the request");
  Attached attached(multi, easy);
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc == CURLM_OUT_OF_MEMORY) throw std::bad_alloc();
    if (mc != CURLM_OK) return Internal(std::string("curl: ") + curl_multi_strerror(mc));
    NoteReused(easy, t);
    if (t.failure) return t.failure;
    if (t.headersDone) return {};
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      if (msg->data.result == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
      if (msg->data.result != CURLE_OK) return t.CurlFailure(msg->data.result);
      return ProbeError::Of(FailureDetail::ProtocolOther, "the connection ended without a response");
    }
    const Clock::time_point now = Clock::now();
    if (now >= t.deadline) return t.TimedOut();
    const auto wait =
        std::min(milliseconds(50), std::chrono::duration_cast<milliseconds>(t.deadline - now) + milliseconds(1));
    mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (mc == CURLM_OUT_OF_MEMORY) throw std::bad_alloc();
    if (mc != CURLM_OK) return Internal(std::string("curl: ") + curl_multi_strerror(mc));
  }
}

// The proxy for a request to address, or none. The only refusal is a request
// the proxy rules forbid.
Result<std::optional<ProxyServer>, ProbeError> ChooseProxy(const ProbeSettings& settings, const HttpAddress& address) {
  if (settings.proxies == nullptr) return std::optional<ProxyServer>();
  Result<std::optional<ProxyServer>> choice = settings.proxies->For(address.scheme, address.host, address.port);
  if (!choice.ok()) return ProbeError::Of(FailureDetail::Method, choice.error());
  return std::move(*choice);
}

// A phase took place in the chain when it took place in any of its requests.
void Add(std::optional<PhaseTimes::Seconds>& sum, const std::optional<PhaseTimes::Seconds>& more) {
  if (more) sum = sum.value_or(PhaseTimes::Seconds{}) + *more;
}

void Add(PhaseTimes& sum, const PhaseTimes& more) {
  for (auto phase :
       {&PhaseTimes::resolve, &PhaseTimes::connect, &PhaseTimes::tls, &PhaseTimes::proxy, &PhaseTimes::request}) {
    Add(sum.*phase, more.*phase);
  }
}

// The slots a probe's look-ups take: those of its settings, or else slots
// without a bound.
const LookupSlots& LookupsOf(const ProbeSettings& settings) {
  static const LookupSlots unbounded(0, kThreadStackBytes);
  return settings.lookups != nullptr ? *settings.lookups : unbounded;
}

// The GET of a check address and the redirects it is sent on, on one pair of
// handles, each request writing what it found into the one result.
class Chain {
 public:
  Chain(const ProbeSettings& settings, ProbeResult& result)
      : settings_(settings), result_(result), resolved_(LookupsOf(settings)) {}

  // Sends the GET of checkUrl and follows its redirects, up to kMaxRequests requests.
  ProbeError Run(const std::string& checkUrl) {
    Result<HttpAddress, ProbeError> parsed = CheckHttpAddress(checkUrl);
    if (!parsed.ok()) return parsed.error();
    HttpAddress address = std::move(*parsed);
    std::optional<HttpAddress> previous;
    for (int request = 1;; ++request) {
      Result<std::optional<ProxyServer>, ProbeError> proxy = ChooseProxy(settings_, address);
      if (!proxy.ok()) return proxy.error();
      const std::string referer = previous ? RefererFor(*previous, address) : std::string();
      ProbeError sent = Send(address, referer, *proxy);
      Note(address);
      if (sent) return sent;
      if (!IsRedirect(transfer_.status) || !transfer_.location) return {};
      if (request == kMaxRequests) {
        return ProbeError::Of(FailureDetail::TooMany, "stopped after " + std::to_string(kMaxRequests) + " redirects");
      }
      Result<HttpAddress, ProbeError> next = CheckLocation(address, *transfer_.location);
      if (!next.ok()) return next.error();
      previous = std::move(address);
      address = std::move(*next);
    }
  }

 private:
  // Sends one GET of address (with a Referer when not empty) through proxy,
  // or directly, and waits until its response's headers have arrived, it
  // fails, or a phase runs out of time. The first hop's name is looked up
  // only when the chain has not resolved it yet: a host new to the chain has
  // no connection in the chain's cache, and a known one needs no look-up.
  ProbeError Send(const HttpAddress& address, const std::string& referer, const std::optional<ProxyServer>& proxy) {
    // A reset keeps the connection cache, so a later hop can reuse a connection.
    curl_easy_reset(easy_.get());
    Prepare(address, proxy);
    RequestHeaders headers;
    BuildHeaders(address, referer, headers);

    transfer_.Started();
    const auto [hopHost, hopPort] = FirstHop(address, proxy);
    ProbeError lookedUp = ResolveFirstHop(transfer_, resolved_, hopHost, hopPort);
    transfer_.Resolved();
    if (lookedUp) return lookedUp;
    Slist resolve;
    if (std::string entry = ResolveEntry(transfer_, hopHost, hopPort); !entry.empty()) {
      Append(resolve, entry);
    }

    Options o(easy_.get());
    SetCommonOptions(o, transfer_);
    SetProxyOptions(o, proxy, transfer_.route);
    o.Set(CURLOPT_URL, address.url.c_str());
    o.Set(CURLOPT_HTTPHEADER, headers.server.get());
    o.Set(CURLOPT_PROXYHEADER, headers.proxy.get());
    o.Set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    o.Set(CURLOPT_RESOLVE, resolve.get());
    if (Error e = o.FirstFailure()) return Internal(e.text());

    ProbeError ended = Drive(multi_.get(), easy_.get(), transfer_);
    transfer_.Finished();
    return ended;
  }

  // The Transfer made anew for a request; it must outlive the handles, whose
  // cached connections may still call back into it.
  void Prepare(const HttpAddress& address, const std::optional<ProxyServer>& proxy) {
    transfer_ = Transfer{};
    transfer_.limits = settings_.limits;
    transfer_.roots = settings_.roots;
    transfer_.route.httpsTarget = address.scheme == "https";
    transfer_.serverHost = address.host;
    if (proxy) transfer_.proxyHost = proxy->host;
  }

  // What the request to address adds to the result, whether it succeeded or not.
  void Note(const HttpAddress& address) {
    ++result_.requests;
    Add(result_.phases, transfer_.times);
    result_.httpStatus = transfer_.status;
    result_.httpVersion = transfer_.httpVersion;
    if (transfer_.serverCertificate) certificateByServer_[address.hostPort] = *transfer_.serverCertificate;
    result_.certificate.reset();
    if (address.scheme != "https") return;
    auto known = certificateByServer_.find(address.hostPort);
    if (known != certificateByServer_.end()) result_.certificate = known->second;
  }

  const ProbeSettings& settings_;
  ProbeResult& result_;
  // Declared before the handles, so that it outlives them: closing a cached
  // TLS connection may still call the handshake callback.
  Transfer transfer_;
  ResolvedHosts resolved_;
  // Per server (host and port) what the verification of its last chain
  // showed: a later request may reuse that connection without a handshake.
  std::map<std::string, ServerCertificate> certificateByServer_;
  Easy easy_{Made(Easy(curl_easy_init()))};
  Multi multi_{Made(Multi(curl_multi_init()))};
};

}  // namespace

ProbeResult Probe(const std::string& checkUrl, const ProbeSettings& settings) {
  const Clock::time_point start = Clock::now();
  InitCurlOnce();
  ProbeResult result;
  ProbeError failed = Chain(settings, result).Run(checkUrl);
  result.error = failed.error;
  result.detail = failed.detail;
  if (failed) {
    // Status and version are those of a final response, and a failed probe has none.
    result.httpStatus = 0;
    result.httpVersion = 0;
  }
  result.duration = Clock::now() - start;
  return result;
}
const ProbeSettings& ProcessProbeSettings() {
  static const ProxyRules proxies(ProxyEnv::FromEnvironment());
  static TrustRoots roots(TrustSources::FromEnvironment());
  static const ProbeSettings settings{&proxies, &roots, ProbeLimits{}};
  return settings;
}

void PrepareProcessProbing() {
  InitCurlOnce();
  // The roots themselves are still read only when a TLS verification first
  // needs them (a host with http servers alone never reads them): that read
  // happens once, under TrustRoots' once-flag, and probes that need the
  // roots meanwhile wait for it.
  ProcessProbeSettings();
}

}  // namespace nodeprobe
