#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nodeprobe {

/// The proxy settings of the environment, as read once per process.
struct ProxyEnv {
  std::string httpProxy;   // HTTP_PROXY, else http_proxy
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy
  bool cgi = false;        // REQUEST_METHOD is set and not empty

  static ProxyEnv FromEnvironment();
};

/// A proxy to send a request through.
struct ProxyServer {
  enum class Kind { Http, Https, Socks5 };
  Kind kind = Kind::Http;
  std::string host;  // ASCII; an IPv6 literal without brackets
  std::string port;  // never empty: the scheme's default (80, 443, 1080) when none is given
  bool hasCredentials = false;
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
};

/// Decides, per request, which proxy (if any) a request to an address uses.
class ProxyRules {
 public:
  explicit ProxyRules(const ProxyEnv& env);

  /// scheme is "http" or "https"; host is ASCII (IPv6 without brackets);
  /// port is as written in the address, empty for the scheme's default.
  /// Gives the proxy to use, or none to connect directly; fails when the
  /// request must not be made at all.
  Result<std::optional<ProxyServer>> For(std::string_view scheme, std::string_view host, std::string_view port) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace nodeprobe
