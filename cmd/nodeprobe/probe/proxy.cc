/*
 * Chooses, for each outgoing http or https request, the proxy server from the environment that it
 * goes through, or whether it connects directly. ProxyEnv::FromEnvironment reads the raw
 * variables. The ProxyRules constructor then parses them once into a read-only Impl: the proxy
 * values go through ParseProxy and ServerFrom, and NO_PROXY goes through ParseNoProxy into a
 * NoProxyList. For checks each request against that state in a fixed order. A proxy value that
 * cannot be parsed, or that names an unknown scheme, is dropped, so its requests go direct. IPs of
 * both families are compared in one 16-byte IPv6 form.
 */
#include "probe/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "probe/address.h"

namespace nodeprobe {

namespace {

// An unset variable and one set to the empty string both give "", so callers cannot tell them
// apart.
std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The upper-case name wins when it holds a value; an empty one falls back.
std::string FirstSet(const char* upper, const char* lower) {
  std::string value = Getenv(upper);
  return value.empty() ? Getenv(lower) : value;
}

// Strips only spaces and tabs from both ends; a text made only of them, such as " \t ", gives an
// empty view.
std::string_view TrimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// IPv4 addresses are kept in their IPv4-mapped IPv6 form, so that both
// families compare with one another as IPs.
using Ip = std::array<unsigned char, 16>;

std::optional<Ip> ParseIp(std::string_view text) {
  std::string copy(text);
  Ip ip{};
  unsigned char v4[4];
  if (inet_pton(AF_INET, copy.c_str(), v4) == 1) {
    ip[10] = 0xff;
    ip[11] = 0xff;
    std::memcpy(ip.data() + 12, v4, 4);
    return ip;
  }
  if (inet_pton(AF_INET6, copy.c_str(), ip.data()) == 1) return ip;
  return std::nullopt;
}

// True when the first 12 bytes are the IPv4-mapped prefix, that is, when the address came from
// IPv4 text or was written in mapped form.
bool IsMappedV4(const Ip& ip) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.data(), kPrefix, 12) == 0;
}

bool IsLoopback(const Ip& ip) {
  static constexpr Ip kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == kV6Loopback || (IsMappedV4(ip) && ip[12] == 127);
}

// Compares the leading prefixBits bits, taking the most significant bit of each byte first;
// prefixBits 0 matches every address. With 104 bits (a /8 on a mapped IPv4 address), bytes 0 to 11
// and byte 12 must agree.
bool InPrefix(const Ip& ip, const Ip& network, int prefixBits) {
  for (int bit = 0; bit < prefixBits; ++bit) {
    int mask = 0x80 >> (bit % 8);
    if ((ip[bit / 8] & mask) != (network[bit / 8] & mask)) return false;
  }
  return true;
}

struct Cidr {
  Ip network{};
  int prefixBits = 0;
};

std::optional<Cidr> ParseCidr(std::string_view entry) {
  size_t slash = entry.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<Ip> network = ParseIp(entry.substr(0, slash));
  std::string_view bits = entry.substr(slash + 1);
  if (!network || bits.empty() || bits.size() > 3) return std::nullopt;
  int prefixBits = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return std::nullopt;
    prefixBits = prefixBits * 10 + (c - '0');
  }
  bool v4 = IsMappedV4(*network) && entry.find(':') == std::string_view::npos;
  if (prefixBits > (v4 ? 32 : 128)) return std::nullopt;
  return Cidr{*network, v4 ? prefixBits + 96 : prefixBits};
}

struct HostAndPort {
  std::string_view host;
  std::string_view port;  // empty: any port
};

// "[v6]:port", "[v6]", "name:port", "v4:port"; anything with two or more
// colons and no brackets is a bare IPv6 address.
HostAndPort SplitEntry(std::string_view entry) {
  if (entry.starts_with('[')) {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return {entry, {}};
    std::string_view after = entry.substr(close + 1);
    if (after.empty()) return {entry.substr(1, close - 1), {}};
    if (after.front() != ':') return {entry, {}};
    return {entry.substr(1, close - 1), after.substr(1)};
  }
  size_t colon = entry.find(':');
  // Exactly one colon splits host from port: "example.com:8080" gives "example.com" and "8080",
  // while "2001:db8::1" stays whole as a host.
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) {
    return {entry, {}};
  }
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

struct IpEntry {
  Ip ip{};
  std::string port;
};

struct DomainEntry {
  std::string name;  // without a leading "."
  // False for entries written ".name" or "*.name", which match only names below the domain and not
  // the domain itself.
  bool matchesItself = true;
  std::string port;
};

// The hosts that NO_PROXY lists for direct connections.
struct NoProxyList {
  // Set by a "*" entry; it exempts every host before any other list is consulted.
  bool all = false;
  std::vector<Cidr> ranges;
  std::vector<IpEntry> ips;
  std::vector<DomainEntry> domains;

  // Entries arrive from ParseNoProxy already trimmed and case-folded. They are tried in this
  // order: "*", a CIDR range (which carries no port), an IP with an optional port, then a domain
  // name. "*.example.com" loses its star and then its dot, ending as "example.com" with
  // matchesItself false. An entry with an empty host, such as ":80", or a name that HostToAscii
  // rejects, is dropped silently.
  void Add(std::string_view entry) {
    if (entry == "*") {
      all = true;
      return;
    }
    if (std::optional<Cidr> range = ParseCidr(entry)) {
      ranges.push_back(*range);
      return;
    }
    HostAndPort split = SplitEntry(entry);
    if (split.host.empty()) return;
    if (std::optional<Ip> ip = ParseIp(split.host)) {
      ips.push_back({*ip, std::string(split.port)});
      return;
    }
    DomainEntry domain;
    std::string_view name = split.host;
    if (name.starts_with("*.")) name.remove_prefix(1);
    if (name.starts_with('.')) {
      domain.matchesItself = false;
      name.remove_prefix(1);
    }
    if (name.empty()) return;
    Result<std::string> ascii = HostToAscii(name);
    if (!ascii.ok()) return;
    domain.name = std::move(*ascii);
    domain.port = std::string(split.port);
    domains.push_back(std::move(domain));
  }

  // An IP host is checked only against ranges (port ignored) and IP entries. A name is checked
  // only against domains, so an entry "0.0.1" never exempts 10.0.0.1. An entry's port must equal
  // port exactly, and For fills port with the scheme default when the request gave none.
  bool Matches(const std::string& host, const std::optional<Ip>& ip, std::string_view port) const {
    if (all) return true;
    auto portMatches = [&](const std::string& wanted) { return wanted.empty() || wanted == port; };
    if (ip) {
      for (const Cidr& range : ranges) {
        if (InPrefix(*ip, range.network, range.prefixBits)) return true;
      }
      for (const IpEntry& entry : ips) {
        if (entry.ip == *ip && portMatches(entry.port)) return true;
      }
      return false;
    }
    for (const DomainEntry& domain : domains) {
      bool sameName = domain.matchesItself && host == domain.name;
      // Requires a dot just before the suffix, so "example.com" covers a.b.example.com but not
      // badexample.com.
      bool subDomain = host.size() > domain.name.size() && host.ends_with(domain.name) &&
                       host[host.size() - domain.name.size() - 1] == '.';
      if ((sameName || subDomain) && portMatches(domain.port)) return true;
    }
    return false;
  }
};

// Splits on commas. When no comma remains, find returns npos and comma is clamped to the size, so
// the last piece is taken and the loop ends. Empty pieces, as in "a, ,b,", are skipped.
NoProxyList ParseNoProxy(std::string_view value) {
  NoProxyList list;
  while (!value.empty()) {
    size_t comma = std::min(value.find(','), value.size());
    std::string entry = AsciiLower(TrimBlanks(value.substr(0, comma)));
    if (!entry.empty()) list.Add(entry);
    value.remove_prefix(std::min(comma + 1, value.size()));
  }
  return list;
}

std::optional<ProxyServer> ServerFrom(const HttpAddress& address) {
  ProxyServer server;
  if (address.scheme == "http") {
    server.kind = ProxyServer::Kind::Http;
    server.port = "80";
  } else if (address.scheme == "https") {
    server.kind = ProxyServer::Kind::Https;
    server.port = "443";
  } else if (address.scheme == "socks5") {
    server.kind = ProxyServer::Kind::Socks5;
    server.port = "1080";
  } else {
    return std::nullopt;
  }
  server.host = address.host;
  if (!address.port.empty()) server.port = address.port;
  server.hasCredentials = address.hasUserInfo;
  server.user = address.user;
  server.password = address.password;
  return server;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when value begins with a scheme and "://" ("socks5://", "http://").
bool HasScheme(std::string_view value) {
  size_t end = value.find("://");
  if (end == std::string_view::npos || end == 0 || !IsLetter(value[0])) return false;
  for (char c : value.substr(0, end)) {
    if (!IsLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A value without a scheme is read as if "http://" stood before it
// ("proxy.example:3128", "10.0.0.1:3128"); one with a scheme is read as it is.
std::optional<ProxyServer> ParseProxy(const std::string& value) {
  if (value.empty()) return std::nullopt;
  Result<HttpAddress> parsed = ParseAbsoluteAddress(HasScheme(value) ? value : "http://" + value);
  if (!parsed.ok()) return std::nullopt;
  return ServerFrom(*parsed);
}

}  // namespace

// Shared by every copy of a ProxyRules, since impl_ points to it as const.
struct ProxyRules::Impl {
  std::optional<ProxyServer> httpProxy;
  std::optional<ProxyServer> httpsProxy;
  NoProxyList noProxy;
  bool cgi = false;
};

ProxyEnv ProxyEnv::FromEnvironment() {
  ProxyEnv env;
  env.httpProxy = FirstSet("HTTP_PROXY", "http_proxy");
  env.httpsProxy = FirstSet("HTTPS_PROXY", "https_proxy");
  env.noProxy = FirstSet("NO_PROXY", "no_proxy");
  env.cgi = !Getenv("REQUEST_METHOD").empty();
  return env;
}

// Fills a mutable Impl, then hands it over as const, so nothing changes it after construction.
ProxyRules::ProxyRules(const ProxyEnv& env) {
  auto impl = std::make_shared<Impl>();
  impl->httpProxy = ParseProxy(env.httpProxy);
  impl->httpsProxy = ParseProxy(env.httpsProxy);
  impl->noProxy = ParseNoProxy(env.noProxy);
  impl->cgi = env.cgi;
  impl_ = std::move(impl);
}

// Steps run in this order: scheme, CGI, presence of a proxy, localhost, loopback, NO_PROXY.
// Schemes other than http and https, in any case, go direct.
Result<std::optional<ProxyServer>> ProxyRules::For(std::string_view scheme, std::string_view host,
                                                   std::string_view port) const {
  const std::optional<ProxyServer> direct;
  std::string lowerScheme = AsciiLower(scheme);
  bool https = lowerScheme == "https";
  // Picks the proxy for the scheme before any filtering; https never falls back to the http proxy.
  const std::optional<ProxyServer>& proxy = https ? impl_->httpsProxy : impl_->httpProxy;
  if (!https && lowerScheme != "http") return direct;
  // Under CGI, HTTP_PROXY may come from a client's "Proxy:" request header, so
  // no http request is made while one is set, wherever it would go.
  if (!https && proxy && impl_->cgi) {
    return Error::Of("HTTP proxy set while REQUEST_METHOD is set (CGI)");
  }
  if (!proxy) return direct;

  std::string name = AsciiLower(host);
  // Strips one pair of brackets, so "[::1]" is compared as "::1".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  // Only the exact name is exempt; "localhost.example" is still proxied.
  if (name == "localhost") return direct;
  std::optional<Ip> ip = ParseIp(name);
  if (ip && IsLoopback(*ip)) return direct;
  // For example, an https request with no port is matched against NO_PROXY as port 443, so an
  // entry "example.com:80" does not exempt it.
  std::string_view effectivePort = !port.empty() ? port : https ? "443" : "80";
  if (impl_->noProxy.Matches(name, ip, effectivePort)) return direct;
  return proxy;
}

}  // namespace nodeprobe
