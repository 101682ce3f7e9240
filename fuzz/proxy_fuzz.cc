// The proxy decision. Input lines: HTTP proxy value, HTTPS proxy value,
// NO_PROXY value, a CGI flag ("1" or anything else), then the request's
// scheme, host and port.

#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "probe/proxy.h"

using namespace nodeprobe;

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool IsLoopbackName(std::string_view host) {
  std::string name = Lower(host);
  return name == "localhost" || name == "127.0.0.1" || name == "::1" || name == "[::1]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> f = SplitFields(data, size, 7);
  ProxyEnv env;
  env.httpProxy = std::string(f[0]);
  env.httpsProxy = std::string(f[1]);
  env.noProxy = std::string(f[2]);
  env.cgi = f[3] == "1";
  std::string_view scheme = f[4];
  std::string_view host = f[5];
  std::string_view port = f[6];

  ProxyRules rules(env);
  Result<std::optional<ProxyServer>> choice = rules.For(scheme, host, port);
  std::string lowerScheme = Lower(scheme);
  bool http = lowerScheme == "http";
  bool https = lowerScheme == "https";

  // Only the CGI guard fails a request, and only a plain http one.
  if (!choice.ok()) {
    FUZZ_CHECK(http && env.cgi);
    FUZZ_CHECK(!choice.error().text().empty());
    return 0;
  }
  const std::optional<ProxyServer>& proxy = *choice;
  if (!http && !https) FUZZ_CHECK(!proxy);
  if (IsLoopbackName(host)) FUZZ_CHECK(!proxy);
  if (env.noProxy == "*") FUZZ_CHECK(!proxy);
  if (http && env.httpProxy.empty()) FUZZ_CHECK(!proxy);
  if (https && env.httpsProxy.empty()) FUZZ_CHECK(!proxy);

  if (proxy) {
    FUZZ_CHECK(!proxy->host.empty());
    FUZZ_CHECK(!proxy->port.empty());
    FUZZ_CHECK(proxy->hasCredentials || (proxy->user.empty() && proxy->password.empty()));
  }

  // The rules hold no state between requests.
  Result<std::optional<ProxyServer>> again = rules.For(scheme, host, port);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->has_value() == proxy.has_value());
  return 0;
}
