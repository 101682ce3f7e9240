// The reachability probe: one GET, redirects followed in our own loop, with
// libcurl moving the bytes and every decision (proxy, redirects, headers,
// trusted roots, connections, time limits, when to stop) taken here.
#include "probe.h"

#include <curl/curl.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "address.h"
#include "c_ptr.h"
#include "probe_classify.h"
#include "probe_limits.h"
#include "probe_request.h"
#include "probe_transfer.h"

namespace nodeprobe {

namespace {

using Clock = std::chrono::steady_clock;

using Easy = CPtr<CURL, curl_easy_cleanup>;
using Multi = CPtr<CURLM, curl_multi_cleanup>;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the chain found, beyond whether it succeeded.
struct ChainFindings {
  int finalStatus = 0;
  double finalVersion = 0;
  // Per server (host and port) what the verification of its last chain
  // showed: a later request may reuse that connection without a handshake.
  std::map<std::string, ServerCertificate> certificateByServer;
  std::optional<ServerCertificate> lastCertificate;  // of the last request's server
  PhaseTimes times;
  int requests = 0;
};

// The proxy for a request to address, or none. The only refusal is a request
// the proxy rules forbid.
Result<std::optional<ProxyServer>, ProbeError> ChooseProxy(const ProbeSettings& settings, const HttpAddress& address) {
  if (settings.proxies == nullptr) return std::optional<ProxyServer>();
  Result<std::optional<ProxyServer>> choice = settings.proxies->For(address.scheme, address.host, address.port);
  if (!choice.ok()) return ProbeError{choice.error(), ProbeFailure::Proxy, FailureDetail::Method};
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

// What one request adds to the chain's findings, whether it succeeded or not.
void NoteRequest(const HttpAddress& address, const RequestOutcome& outcome, ChainFindings& found) {
  ++found.requests;
  Add(found.times, outcome.times);
  found.finalStatus = outcome.status;
  found.finalVersion = outcome.httpVersion;
  if (outcome.serverCertificate) found.certificateByServer[address.hostPort] = *outcome.serverCertificate;
  found.lastCertificate.reset();
  if (address.scheme != "https") return;
  auto known = found.certificateByServer.find(address.hostPort);
  if (known != found.certificateByServer.end()) found.lastCertificate = known->second;
}

// The slots a probe's look-ups take: those of its settings, or else slots
// without a bound.
const LookupSlots& LookupsOf(const ProbeSettings& settings) {
  static const LookupSlots unbounded(0, kThreadStackBytes);
  return settings.lookups != nullptr ? *settings.lookups : unbounded;
}

// Sends the GET of checkUrl and follows its redirects, up to kMaxRequests requests.
ProbeError ProbeChain(const std::string& checkUrl, const ProbeSettings& settings, ChainFindings& found) {
  InitCurlOnce();
  Result<HttpAddress, AddressRefusal> parsed = CheckHttpAddress(checkUrl);
  if (!parsed.ok()) return AddressFailure(parsed.error());
  HttpAddress address = std::move(*parsed);

  // The Transfer outlives the handles: closing a cached TLS connection may
  // still call the handshake callback.
  Transfer transfer;
  ResolvedHosts resolved(LookupsOf(settings));
  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return ProbeError::Of(ProbeFailure::Protocol, "curl: cannot make a handle");

  std::optional<HttpAddress> previous;
  for (int request = 1;; ++request) {
    Result<std::optional<ProxyServer>, ProbeError> proxy = ChooseProxy(settings, address);
    if (!proxy.ok()) return proxy.error();
    const std::string referer = previous ? RefererFor(*previous, address) : std::string();
    RequestOutcome outcome;
    ProbeError sent =
        SendRequest(multi.get(), easy.get(), address, referer, *proxy, settings, resolved, transfer, outcome);
    NoteRequest(address, outcome, found);
    if (sent) return sent;
    if (!IsRedirect(outcome.status) || !outcome.location) return {};
    if (request == kMaxRequests) {
      return ProbeError::Of(ProbeFailure::Redirects, "stopped after " + std::to_string(kMaxRequests) + " redirects",
                            FailureDetail::TooMany);
    }
    Result<HttpAddress, AddressRefusal> next = CheckLocation(address, *outcome.location);
    if (!next.ok()) return AddressFailure(next.error());
    previous = std::move(address);
    address = std::move(*next);
  }
}

}  // namespace

ProbeResult Probe(const std::string& checkUrl, const ProbeSettings& settings) {
  const Clock::time_point start = Clock::now();
  ChainFindings found;
  ProbeError failed = ProbeChain(checkUrl, settings, found);
  ProbeResult result;
  result.error = failed.error;
  result.failure = failed ? failed.failure : ProbeFailure::None;
  result.detail = failed ? failed.detail : FailureDetail::Other;
  if (!failed) {
    result.httpStatus = found.finalStatus;
    result.httpVersion = found.finalVersion;
  }
  result.certificate = found.lastCertificate;
  result.phases = found.times;
  result.requests = found.requests;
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
