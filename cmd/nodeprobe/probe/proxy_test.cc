/*
 * Checks ProxyRules::For across a table of environment settings and requests, and checks
 * ProxyEnv::FromEnvironment against the real process environment. Each ProxyCase supplies a
 * ProxyEnv directly, so the table tests never touch environment variables. Describe turns each
 * result into one string, which is compared with the row's want. The table runs as one
 * parameterized test with one instance per row, named from the row's name. Only the environment
 * test changes variables; ScopedEnv clears them first and restores them afterwards.
 */
#include "probe/proxy.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace nodeprobe {

namespace {

// One row of the table; its first field also names the test instance.
struct ProxyCase {
  const char* name;
  // Built in field order httpProxy, httpsProxy, noProxy, cgi, usually through Http or Https.
  ProxyEnv env;
  // The scheme, host and port below go to For unchanged.
  const char* scheme;
  const char* host;
  // An empty port stands for the scheme's default, so NO_PROXY entries are matched against 80 or
  // 443.
  const char* port;
  // Expected: "direct", "error: " and the error's text, or the chosen proxy
  // as "kind host port[ user:password]".
  const char* want;
};

// Lets gtest print a failing row by its name instead of its raw bytes.
void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

// An env with only the http proxy set, so an https request under it goes direct; cgi matters only
// for http requests.
ProxyEnv Http(const char* proxy, const char* noProxy = "", bool cgi = false) {
  return ProxyEnv{proxy, "", noProxy, cgi};
}
// Only the https proxy is set; cgi stays off, since the CGI rule never affects https.
ProxyEnv Https(const char* proxy, const char* noProxy = "") { return ProxyEnv{"", proxy, noProxy, false}; }

// The "error: " prefix that Describe adds, followed by the exact text For returns under CGI.
constexpr const char* kCgiError = "error: HTTP proxy set while REQUEST_METHOD is set (CGI)";

// Grouped by topic, and each row runs as its own test. Rows that share an env but differ in the
// request pin a rule from both sides, such as a CIDR host inside and outside the range.
const ProxyCase kCases[] = {
    // Which variable, and how its value is read.
    {"no proxy set", ProxyEnv{}, "http", "example.com", "", "direct"},
    {"http address uses http proxy", ProxyEnv{"http://hp:3128", "http://sp:3129", "", false}, "http", "example.com", "",
     "http hp 3128"},
    {"https address uses https proxy", ProxyEnv{"http://hp:3128", "http://sp:3129", "", false}, "https", "example.com",
     "", "http sp 3129"},
    {"https address ignores http proxy", Http("http://hp:3128"), "https", "example.com", "", "direct"},
    {"http address ignores https proxy", Https("http://sp:3129"), "http", "example.com", "", "direct"},
    {"value without scheme", Http("hp.example:3128"), "http", "example.com", "", "http hp.example 3128"},
    {"IP value without scheme", Http("10.1.2.3:3128"), "http", "example.com", "", "http 10.1.2.3 3128"},
    {"upper-case scheme", Http("HTTP://hp:3128"), "http", "example.com", "", "http hp 3128"},
    {"socks5 proxy", Http("socks5://sp:1081"), "http", "example.com", "", "socks5 sp 1081"},
    {"proxy over TLS", Https("https://tp:8443"), "https", "example.com", "", "https tp 8443"},
    {"IPv6 proxy", Http("http://[::1]:3128"), "http", "example.com", "", "http ::1 3128"},
    {"default port http", Http("http://hp"), "http", "example.com", "", "http hp 80"},
    {"default port https", Https("https://tp/"), "https", "example.com", "", "https tp 443"},
    {"default port socks5", Http("socks5://sp"), "http", "example.com", "", "socks5 sp 1080"},
    {"default port without scheme", Http("hp"), "http", "example.com", "", "http hp 80"},
    {"credentials decoded", Http("http://us%40er:p%3Ass@hp:3128"), "http", "example.com", "",
     "http hp 3128 us@er:p:ss"},
    {"unparseable value", Http("http://hp\r:3128"), "http", "example.com", "", "direct"},
    {"empty host even with http:// before it", Http("://"), "http", "example.com", "", "direct"},
    // A value with a scheme is never read a second time with "http://" before it.
    {"unparseable value with a scheme", Http("http://[bad"), "http", "example.com", "", "direct"},
    {"unknown scheme", Http("socks4://sp:1080"), "http", "example.com", "", "direct"},
    {"host:port is no scheme", Http("hp.example:3128"), "http", "example.com", "", "http hp.example 3128"},
    {"non-ASCII proxy host",
     Http("http://b\xc3\xbc"
          "cher.example:3128"),
     "http", "example.com", "", "http xn--bcher-kva.example 3128"},

    // Never proxied.
    {"localhost", Http("http://hp:3128"), "http", "localhost", "8080", "direct"},
    {"localhost any case", Https("http://hp:3128"), "https", "LocalHost", "", "direct"},
    {"127.0.0.1", Http("http://hp:3128"), "http", "127.0.0.1", "", "direct"},
    {"127.x", Https("http://hp:3128"), "https", "127.10.20.30", "", "direct"},
    {"::1", Http("http://hp:3128"), "http", "::1", "8080", "direct"},
    {"IPv4-mapped loopback", Http("http://hp:3128"), "http", "::ffff:127.0.0.1", "", "direct"},
    {"128.0.0.1 is no loopback", Http("http://hp:3128"), "http", "128.0.0.1", "", "http hp 3128"},
    {"localhost.example is no localhost", Http("http://hp:3128"), "http", "localhost.example", "", "http hp 3128"},

    // The CGI rule comes before every exemption, and only for http.
    {"cgi with http proxy", Http("http://hp:3128", "", true), "http", "example.com", "", kCgiError},
    {"cgi even for localhost", Http("http://hp:3128", "", true), "http", "localhost", "", kCgiError},
    {"cgi even for NO_PROXY host", Http("http://hp:3128", "example.com", true), "http", "example.com", "", kCgiError},
    {"cgi even with NO_PROXY *", Http("http://hp:3128", "*", true), "http", "example.com", "", kCgiError},
    {"cgi not for https", ProxyEnv{"http://hp:3128", "http://sp:3129", "", true}, "https", "example.com", "",
     "http sp 3129"},
    {"cgi without http proxy", ProxyEnv{"", "", "", true}, "http", "example.com", "", "direct"},
    {"cgi with unusable http proxy", Http("://", "", true), "http", "example.com", "", "direct"},

    // NO_PROXY.
    {"star", Http("http://hp:3128", "*"), "http", "anything.example", "", "direct"},
    {"star among others", Http("http://hp:3128", "a.example, *"), "http", "b.example", "", "direct"},
    {"star prefix alone is no star", Http("http://hp:3128", "*x"), "http", "example.com", "", "http hp 3128"},
    {"CIDR v4 inside", Http("http://hp:3128", "10.0.0.0/8"), "http", "10.200.3.4", "", "direct"},
    {"CIDR v4 outside", Http("http://hp:3128", "10.0.0.0/8"), "http", "11.0.0.1", "", "http hp 3128"},
    {"CIDR v4 with host bits", Http("http://hp:3128", "192.168.1.77/24"), "http", "192.168.1.5", "", "direct"},
    {"CIDR v6 inside", Http("http://hp:3128", "2001:db8::/32"), "http", "2001:db8:1::5", "", "direct"},
    {"CIDR v6 outside", Http("http://hp:3128", "2001:db8::/32"), "http", "2001:db9::5", "", "http hp 3128"},
    {"CIDR never matches names", Http("http://hp:3128", "10.0.0.0/8"), "http", "ten.example", "", "http hp 3128"},
    {"IP", Http("http://hp:3128", "10.1.2.3"), "http", "10.1.2.3", "9000", "direct"},
    {"IP compared as IP", Http("http://hp:3128", "2001:DB8:0::1"), "http", "2001:db8::1", "", "direct"},
    {"IPv4 entry matches mapped host", Http("http://hp:3128", "10.1.2.3"), "http", "::ffff:10.1.2.3", "", "direct"},
    {"IP other", Http("http://hp:3128", "10.1.2.3"), "http", "10.1.2.4", "", "http hp 3128"},
    {"IP with port, same", Http("http://hp:3128", "10.1.2.3:8080"), "http", "10.1.2.3", "8080", "direct"},
    {"IP with port, other", Http("http://hp:3128", "10.1.2.3:8080"), "http", "10.1.2.3", "9090", "http hp 3128"},
    {"IP with default port", Http("http://hp:3128", "10.1.2.3:80"), "http", "10.1.2.3", "", "direct"},
    {"bracketed IPv6 with port", Http("http://hp:3128", "[2001:db8::1]:8080"), "http", "2001:db8::1", "8080", "direct"},
    {"bracketed IPv6 other port", Http("http://hp:3128", "[2001:db8::1]:8080"), "http", "2001:db8::1", "",
     "http hp 3128"},
    {"bare IPv6", Http("http://hp:3128", "2001:db8::1"), "http", "2001:db8::1", "", "direct"},
    {"IP entry never matches names", Http("http://hp:3128", "10.1.2.3"), "http", "10.1.2.3.example", "",
     "http hp 3128"},
    {"domain itself", Http("http://hp:3128", "example.com"), "http", "example.com", "", "direct"},
    {"domain sub-domain", Http("http://hp:3128", "example.com"), "http", "a.b.example.com", "", "direct"},
    {"domain is no suffix match", Http("http://hp:3128", "example.com"), "http", "badexample.com", "", "http hp 3128"},
    {"dot domain not itself", Http("http://hp:3128", ".example.com"), "http", "example.com", "", "http hp 3128"},
    {"dot domain sub-domain", Http("http://hp:3128", ".example.com"), "http", "a.example.com", "", "direct"},
    {"star dot domain not itself", Http("http://hp:3128", "*.example.com"), "http", "example.com", "", "http hp 3128"},
    {"star dot domain sub-domain", Http("http://hp:3128", "*.example.com"), "http", "a.example.com", "", "direct"},
    {"domain with port, same", Http("http://hp:3128", "example.com:8080"), "http", "a.example.com", "8080", "direct"},
    {"domain with port, other", Http("http://hp:3128", "example.com:8080"), "http", "example.com", "80",
     "http hp 3128"},
    {"domain with https default port", Https("http://hp:3128", ".example.com:443"), "https", "a.example.com", "",
     "direct"},
    {"domain with http default port for https", Https("http://hp:3128", "example.com:80"), "https", "example.com", "",
     "http hp 3128"},
    {"case-insensitive entry", Http("http://hp:3128", "EXAMPLE.Com"), "http", "a.example.com", "", "direct"},
    {"case-insensitive host", Http("http://hp:3128", "example.com"), "http", "A.EXAMPLE.COM", "", "direct"},
    {"blanks around entries", Http("http://hp:3128", " other.example ,  example.com\t, ,"), "http", "example.com", "",
     "direct"},
    {"empty host part ignored", Http("http://hp:3128", ":80"), "http", "example.com", "", "http hp 3128"},
    {"domain never matches IPs", Http("http://hp:3128", "0.0.1"), "http", "10.0.0.1", "", "http hp 3128"},
    {"non-ASCII entry",
     Http("http://hp:3128",
          "B\xc3\xbc"
          "cher.example"),
     "http", "xn--bcher-kva.example", "", "direct"},
    {"no entry matches", Http("http://hp:3128", "a.example,10.0.0.0/8,10.1.2.3"), "http", "b.example", "",
     "http hp 3128"},
};

// An error becomes "error: " plus its text, an empty choice becomes "direct", and a proxy becomes
// "kind host port". " user:password" is appended only when hasCredentials is set, as in "http hp
// 3128 us@er:p:ss".
std::string Describe(const Result<std::optional<ProxyServer>>& choice) {
  if (!choice.ok()) return "error: " + choice.error().text();
  if (!*choice) return "direct";
  const ProxyServer& p = **choice;
  // Any kind other than Http and Https prints as "socks5".
  std::string kind = p.kind == ProxyServer::Kind::Http    ? "http"
                     : p.kind == ProxyServer::Kind::Https ? "https"
                                                          : "socks5";
  std::string text = kind + " " + p.host + " " + p.port;
  // hasCredentials alone decides the suffix, so credentials with an empty user and password still
  // print " :".
  if (p.hasCredentials) text += " " + p.user + ":" + p.password;
  return text;
}

// A fixture with no setup; it only carries the ProxyCase parameter.
class ProxyRulesTest : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyRulesTest, Chooses) {
  const ProxyCase& c = GetParam();
  // A fresh ProxyRules for each row, since rules are fixed once constructed.
  ProxyRules rules(c.env);
  // Compares strings, so a failure shows the wanted and the actual choice in readable form.
  EXPECT_EQ(Describe(rules.For(c.scheme, c.host, c.port)), c.want);
}

// The name generator keeps letters and digits and turns every other character into "_", because
// gtest accepts only such names: "IP with port, same" becomes "IP_with_port__same". Rows must keep
// distinct names after this mapping, or gtest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Cases, ProxyRulesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ProxyCase>& row) {
                           std::string name;
                           for (const char* p = row.param.name; *p; ++p) {
                             // The cast matters because isalnum is undefined for negative values
                             // other than EOF, which bytes of non-ASCII text can be where char is
                             // signed.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// Sets the proxy variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  // Saves each variable, keeping unset apart from empty through optional, then unsets it, so the
  // test starts with no proxy settings.
  ScopedEnv() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  // Restores by index, since saved_ follows kNames order. Variables that were unset are unset
  // again, including any the test set.
  ~ScopedEnv() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  // The variables that FromEnvironment reads.
  static constexpr const char* kNames[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",   "https_proxy",
                                           "NO_PROXY",   "no_proxy",   "REQUEST_METHOD"};

 private:
  // One entry per name in kNames, in the same order.
  std::vector<std::optional<std::string>> saved_;
};

// The first half covers both fallbacks: an empty upper-case value and an unset one each yield the
// lower-case value. The second half shows that a set upper-case NO_PROXY wins.
TEST(ProxyEnvTest, UpperCaseWinsUnlessEmpty) {
  ScopedEnv scoped;
  setenv("HTTP_PROXY", "http://upper:1", 1);
  setenv("http_proxy", "http://lower:1", 1);
  // Set but empty, so https_proxy is read instead.
  setenv("HTTPS_PROXY", "", 1);
  setenv("https_proxy", "http://lower:2", 1);
  setenv("no_proxy", "lower.example", 1);
  // Set but empty, so cgi stays false.
  setenv("REQUEST_METHOD", "", 1);
  ProxyEnv env = ProxyEnv::FromEnvironment();
  EXPECT_EQ(env.httpProxy, "http://upper:1");
  EXPECT_EQ(env.httpsProxy, "http://lower:2");
  EXPECT_EQ(env.noProxy, "lower.example");
  EXPECT_FALSE(env.cgi);

  // Both NO_PROXY names are now set, and the upper-case one wins.
  setenv("NO_PROXY", "upper.example", 1);
  // Any non-empty value turns cgi on.
  setenv("REQUEST_METHOD", "GET", 1);
  env = ProxyEnv::FromEnvironment();
  EXPECT_EQ(env.noProxy, "upper.example");
  EXPECT_TRUE(env.cgi);
}

}  // namespace

}  // namespace nodeprobe
