#include "probe_request.h"

#include <algorithm>
#include <new>

#include "probe_classify.h"
#include "probe_headers.h"
#include "probe_options.h"
#include "probe_socket.h"

namespace nodeprobe {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

ProbeError Internal(const std::string& text) { return ProbeError::Of(ProbeFailure::Protocol, text); }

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
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return Internal("curl: cannot start the request");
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
      // libcurl ran out of memory: this process's failure, never the
      // server's, so it is not a finding but std::bad_alloc, as in C++ code.
      if (msg->data.result == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
      if (msg->data.result != CURLE_OK) return CurlFailure(msg->data.result, t);
      return ProbeError::Of(ProbeFailure::Protocol, "the connection ended without a response");
    }
    const Clock::time_point now = Clock::now();
    if (now >= t.deadline) return t.TimedOut();
    const auto wait =
        std::min(milliseconds(50), std::chrono::duration_cast<milliseconds>(t.deadline - now) + milliseconds(1));
    mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (mc != CURLM_OK) return Internal(std::string("curl: ") + curl_multi_strerror(mc));
  }
}

// The host and port of the first hop: the proxy, or else the server.
std::pair<std::string, std::string> FirstHop(const HttpAddress& address, const std::optional<ProxyServer>& proxy) {
  if (proxy) return {proxy->host, proxy->port};
  if (!address.port.empty()) return {address.host, address.port};
  return {address.host, address.scheme == "https" ? "443" : "80"};
}

void PrepareTransfer(Transfer& t, const HttpAddress& address, const std::optional<ProxyServer>& proxy,
                     const ProbeSettings& settings) {
  t = Transfer{};
  t.limits = settings.limits;
  t.roots = settings.roots;
  t.route.httpsTarget = address.scheme == "https";
  t.serverHost = address.host;
  if (proxy) t.proxyHost = proxy->host;
}

}  // namespace

ProbeError SendRequest(CURLM* multi, CURL* easy, const HttpAddress& address, const std::string& referer,
                       const std::optional<ProxyServer>& proxy, const ProbeSettings& settings, ResolvedHosts& resolved,
                       Transfer& t, RequestOutcome& out) {
  // A reset keeps the connection cache, so a later hop can reuse a connection.
  curl_easy_reset(easy);
  PrepareTransfer(t, address, proxy, settings);
  RequestHeaders headers;
  if (Error e = BuildHeaders(address, referer, headers)) return {e, ProbeFailure::Protocol};

  t.Started();
  const auto [hopHost, hopPort] = FirstHop(address, proxy);
  ProbeError lookedUp = ResolveFirstHop(t, resolved, hopHost, hopPort);
  t.Resolved();
  out.times = t.times;
  if (lookedUp) return lookedUp;
  Slist resolve;
  if (std::string entry = ResolveEntry(t, hopHost, hopPort); !entry.empty()) {
    resolve.reset(curl_slist_append(nullptr, entry.c_str()));
    if (!resolve) return Internal("out of memory");
  }

  Options o(easy);
  SetCommonOptions(o, t);
  SetProxyOptions(o, proxy, t.route);
  o.Set(CURLOPT_URL, address.url.c_str());
  o.Set(CURLOPT_HTTPHEADER, headers.server.get());
  o.Set(CURLOPT_PROXYHEADER, headers.proxy.get());
  o.Set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  o.Set(CURLOPT_RESOLVE, resolve.get());
  if (Error e = o.FirstFailure()) return Internal(e.text());

  ProbeError result = Drive(multi, easy, t);
  t.Finished();
  out.status = t.status;
  out.httpVersion = t.httpVersion;
  out.location = t.location;
  out.serverCertificate = t.serverCertificate;
  out.times = t.times;
  return result;
}

}  // namespace nodeprobe
