// The probe in-process against real servers and proxies on loopback, with
// shrunk time limits and roots from a test CA.
#include "probe/probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "common/fd.h"
#include "dead_address.h"
#include "files.h"
#include "http_server.h"
#include "live_address.h"
#include "microsocks.h"
#include "name_server.h"
#include "nghttpd.h"
#include "private_hosts_file.h"
#include "probe/resolve.h"
#include "refusing_port.h"
#include "scripted_server.h"
#include "silent_listener.h"
#include "temp_dir.h"
#include "test_pki.h"
#include "tinyproxy.h"
#include "tls_front.h"
#include "wait_until.h"

namespace nodeprobe {

// Outside the anonymous namespace, where gtest looks for it.
void PrintTo(ProbeFailure failure, std::ostream* os) { *os << FailureLabel(failure); }

namespace {

using std::chrono::milliseconds;

// Names that resolve to several loopback addresses, for the connection tests.
const std::vector<std::pair<std::string, std::vector<std::string>>>& MultiAddressNames() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> names = {
      {"two.test", {"127.0.0.2", "127.0.0.3"}},
      {"three.test", {"127.0.0.4", "127.0.0.5", "127.0.0.6"}},
      {"v6-first.test", {"::1", "127.0.0.7"}},
      {"v6-then-v4.test", {"::1", "127.0.0.8"}},
      {"ten.test",
       {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15", "127.0.0.16", "127.0.0.17",
        "127.0.0.18", "127.0.0.19"}},
  };
  return names;
}

// Test host names resolve to loopback, in a private /etc/hosts that the
// proxies started by the tests see too. Set up before any test starts a
// thread, since entering a mount namespace needs a single-threaded process.
// Where no private mount namespace can be made (not root), the probe tests
// are skipped and the other unit tests still run.
class HostsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    std::string text = "127.0.0.1 localhost\n::1 localhost\n";
    for (const std::string& name : TestHostNames()) text += "127.0.0.1 " + name + "\n";
    text += "127.0.0.1 deeper.other.probe.test\n";
    // The hosts file matches a fully qualified name only as written there.
    text += "127.0.0.1 probe.test. other.probe.test. proxy.test.\n";
    for (const auto& [name, addresses] : MultiAddressNames()) {
      for (const std::string& address : addresses) text += address + " " + name + "\n";
    }
    try {
      hosts_ = std::make_unique<PrivateHostsFile>(text);
    } catch (const std::exception& e) {
      unavailable_ = e.what();
    }
  }
  void TearDown() override { hosts_.reset(); }

  // Empty when the private hosts file is in place, else why not.
  static const std::string& Unavailable() { return unavailable_; }

 private:
  std::unique_ptr<PrivateHostsFile> hosts_;
  static inline std::string unavailable_;
};
const testing::Environment* const kHosts = testing::AddGlobalTestEnvironment(new HostsEnvironment);

// Generous limits for the paths that should succeed; a test shrinks the one it is about.
ProbeLimits Generous() {
  return ProbeLimits{milliseconds(10000), milliseconds(10000), milliseconds(10000), milliseconds(10000)};
}

class ProbeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  void SetUp() override {
    if (!HostsEnvironment::Unavailable().empty()) GTEST_SKIP() << HostsEnvironment::Unavailable();
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // Probes url with the given proxy variables and roots (the test CA unless told).
  static ProbeResult Run(const std::string& url, const ProxyEnv& env = {}, ProbeLimits limits = Generous(),
                         const std::string& caFile = "") {
    ProxyRules proxies(env);
    TrustRoots roots(TrustSources{{caFile.empty() ? pki_->caFile() : caFile}, {}});
    return Probe(url, ProbeSettings{&proxies, &roots, limits});
  }
  static Error ProbeWith(const std::string& url, const ProxyEnv& env = {}, ProbeLimits limits = Generous(),
                         const std::string& caFile = "") {
    return Run(url, env, limits, caFile).error;
  }

  static HttpServer::Options Tls() { return {pki_->serverCert(), pki_->serverKey(), 200}; }

  static TestPki* pki_;
};
TestPki* ProbeTest::pki_ = nullptr;

std::string Hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool HasLine(const std::string& head, const std::string& line) {
  return head.find("\r\n" + line + "\r\n") != std::string::npos;
}
bool HasHeader(const std::string& head, const std::string& name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("\r\n" + name + ":") != std::string::npos;
}

TEST_F(ProbeTest, SendsExactlyTheRequestHeaders) {
  HttpServer server;
  ASSERT_TRUE(ProbeWith(server.Url("//api/v2/runner/storage/latest?os=linux&arch=amd64")).ok());
  ASSERT_EQ(server.RequestHeads().size(), 1u);
  EXPECT_EQ(server.RequestHeads()[0],
            "GET //api/v2/runner/storage/latest?os=linux&arch=amd64 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "User-Agent: nodeprobe/" NODEPROBE_VERSION
                "\r\n"
                "Accept-Encoding: gzip\r\n\r\n");
}

TEST_F(ProbeTest, SendsUserInfoAsBasicAuthorization) {
  HttpServer server;
  const std::string url = "http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(server.port()) + "/status/200";
  ASSERT_TRUE(ProbeWith(url).ok());
  ASSERT_EQ(server.RequestHeads().size(), 1u);
  // base64("us@er:p:ss")
  EXPECT_TRUE(HasLine(server.RequestHeads()[0], "Authorization: Basic dXNAZXI6cDpzcw==")) << server.RequestHeads()[0];
}

struct RefererCase {
  bool fromTls;
  bool toTls;
  bool referer;
};

TEST_F(ProbeTest, RefererFollowsTheSchemeRule) {
  for (const RefererCase& c :
       std::vector<RefererCase>{{false, false, true}, {true, true, true}, {false, true, true}, {true, false, false}}) {
    SCOPED_TRACE(std::to_string(c.fromTls) + "->" + std::to_string(c.toTls));
    HttpServer from(c.fromTls ? Tls() : HttpServer::Options{});
    HttpServer to(c.toTls ? Tls() : HttpServer::Options{});
    const std::string path = "/to/" + Hex(to.Url("/status/200"));
    const std::string scheme = c.fromTls ? "https" : "http";
    const std::string withUser = scheme + "://user:secret@127.0.0.1:" + std::to_string(from.port()) + path;
    ASSERT_TRUE(ProbeWith(withUser).ok());
    ASSERT_EQ(to.RequestHeads().size(), 1u);
    const std::string head = to.RequestHeads()[0];
    EXPECT_EQ(HasLine(head, "Referer: " + from.Url(path)), c.referer) << head;
    EXPECT_EQ(HasHeader(head, "referer"), c.referer) << head;
    EXPECT_FALSE(HasHeader(head, "authorization")) << head;
  }
}

TEST_F(ProbeTest, SpeaksHttp2WhenTheServerPicksIt) {
  TempDir docroot;
  WriteFile(docroot.File("index.html"), "ok\n");
  Nghttpd server(docroot.path(), pki_->serverCert(), pki_->serverKey());
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  ProbeResult found = Run(base + "/index.html");
  EXPECT_TRUE(found.error.ok()) << found.error.text();
  EXPECT_EQ(found.httpVersion, 2);
  EXPECT_TRUE(ProbeWith(base + "/missing?os=linux").ok());  // a 404 over HTTP/2
  HttpServer http1(Tls());
  EXPECT_EQ(Run(http1.Url("/status/200")).httpVersion, 1.1);
}

TEST_F(ProbeTest, VerifiesTheServerAgainstTheGivenRootsOnly) {
  const std::string wrongName = pki_->MakeLeaf("wrong-name", {"DNS:elsewhere.test"});
  const std::string otherRoot = pki_->MakeOtherRoot();
  struct Case {
    std::string what, cert, key, caFile;
    ProbeFailure failure;
  };
  for (const Case& c : std::vector<Case>{
           {"trusted", pki_->serverCert(), pki_->serverKey(), pki_->caFile(), ProbeFailure::None},
           {"other root", pki_->serverCert(), pki_->serverKey(), otherRoot, ProbeFailure::Tls},
           {"no roots at all", pki_->serverCert(), pki_->serverKey(), pki_->dir() + "/missing.pem", ProbeFailure::Tls},
           {"wrong host name", wrongName + ".pem", wrongName + ".key", pki_->caFile(), ProbeFailure::Tls},
       }) {
    SCOPED_TRACE(c.what);
    HttpServer server(HttpServer::Options{c.cert, c.key, 200});
    ProbeResult result = Run(server.Url("/status/200"), {}, Generous(), c.caFile);
    EXPECT_EQ(result.failure(), c.failure) << result.error.text();
  }
}

// Each stretch of a request has its own limit; the others stay generous, so
// a failure names the stretch that ran out.
TEST_F(ProbeTest, EachTimeLimitEndsItsStretch) {
  DeadAddress full;
  SilentListener silent;
  HttpServer server;
  ProxyEnv throughSilentProxy;
  throughSilentProxy.httpsProxy = "http://127.0.0.1:" + std::to_string(silent.port());
  struct Case {
    std::string what, url;
    ProxyEnv env;
    milliseconds ProbeLimits::*limit;
    std::string error;
    std::string detail;  // the phase the timeout names
  };
  for (const Case& c : std::vector<Case>{
           {"connect",
            "http://127.0.0.1:" + std::to_string(full.port()) + "/",
            {},
            &ProbeLimits::connect,
            "no connection",
            "connect"},
           {"tls",
            "https://127.0.0.1:" + std::to_string(silent.port()) + "/",
            {},
            &ProbeLimits::tlsHandshake,
            "TLS handshake",
            "tls"},
           {"connect answer", "https://probe.test:1/", throughSilentProxy, &ProbeLimits::proxyConnect,
            "no answer to CONNECT", "proxy"},
           {"headers",
            server.Url("/stall-headers"),
            {},
            &ProbeLimits::responseHeaders,
            "no response headers",
            "headers"},
       }) {
    SCOPED_TRACE(c.what);
    ProbeLimits limits = Generous();
    limits.*c.limit = milliseconds(300);
    ProbeResult result = Run(c.url, c.env, limits);
    ASSERT_EQ(result.failure(), ProbeFailure::Timeout) << result.error.text();
    EXPECT_NE(result.error.text().find(c.error), std::string::npos) << result.error.text();
    EXPECT_EQ(DetailLabel(result.detail), c.detail);
  }
}

// Proxy cases: targets by test host name (loopback names are never proxied),
// which the proxies resolve through the private /etc/hosts.
TEST_F(ProbeTest, ReachesServersThroughRealProxies) {
  HttpServer plain;
  HttpServer tls(Tls());
  const std::string httpUrl = "http://probe.test:" + std::to_string(plain.port()) + "/status/204";
  const std::string httpsUrl = "https://probe.test:" + std::to_string(tls.port()) + "/status/204";
  Tinyproxy tinyproxy;
  Microsocks socks;
  Microsocks socksWithUser("probe", "s3cret");
  TlsFront httpsProxy(pki_->serverCert(), pki_->serverKey(), tinyproxy.port());
  const std::string tiny = "127.0.0.1:" + std::to_string(tinyproxy.port());
  const std::string socksAt = "127.0.0.1:" + std::to_string(socks.port());
  const std::string socksUserAt = "127.0.0.1:" + std::to_string(socksWithUser.port());
  const std::string front = "proxy.test:" + std::to_string(httpsProxy.port());
  struct Case {
    std::string what, proxy;
    ProbeFailure failure;
  };
  for (const Case& c : std::vector<Case>{
           {"http proxy", "http://" + tiny, ProbeFailure::None},
           {"no scheme is http", tiny, ProbeFailure::None},
           {"socks5", "socks5://" + socksAt, ProbeFailure::None},
           {"socks5 with credentials", "socks5://probe:s3cret@" + socksUserAt, ProbeFailure::None},
           {"socks5 wrong credentials", "socks5://probe:wrong@" + socksUserAt, ProbeFailure::Proxy},
           {"https proxy", "https://" + front, ProbeFailure::None},
       }) {
    for (const std::string& url : {httpUrl, httpsUrl}) {
      SCOPED_TRACE(c.what + " to " + url);
      ProxyEnv env;
      env.httpProxy = env.httpsProxy = c.proxy;
      ProbeResult result = Run(url, env);
      EXPECT_EQ(result.failure(), c.failure) << result.error.text();
    }
  }
}

// What the proxy itself receives, seen by a scripted proxy: no Accept and no
// Proxy-Connection, credentials as Basic, the server's headers unchanged.
TEST_F(ProbeTest, SendsOnlyOurHeadersToTheProxy) {
  HttpServer proxy;
  HttpServer tls(Tls());
  ProxyEnv env;
  env.httpProxy = env.httpsProxy = "http://pu:pp@127.0.0.1:" + std::to_string(proxy.port());
  ASSERT_TRUE(ProbeWith("http://probe.test:8/status/200", env).ok());
  ASSERT_TRUE(ProbeWith("https://probe.test:" + std::to_string(tls.port()) + "/status/200", env).ok());
  const std::vector<std::string> heads = proxy.RequestHeads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), "GET http://probe.test:8/status/200 HTTP/1.1");
  EXPECT_EQ(heads[1].substr(0, heads[1].find("\r\n")),
            "CONNECT probe.test:" + std::to_string(tls.port()) + " HTTP/1.1");
  for (const std::string& head : heads) {
    EXPECT_FALSE(HasHeader(head, "proxy-connection")) << head;
    EXPECT_FALSE(HasHeader(head, "accept")) << head;
    EXPECT_TRUE(HasLine(head, "Proxy-Authorization: Basic cHU6cHA=")) << head;  // base64("pu:pp")
  }
  EXPECT_TRUE(HasLine(heads[0], "Host: probe.test:8")) << heads[0];
  EXPECT_TRUE(HasLine(heads[0], "Accept-Encoding: gzip")) << heads[0];
  ASSERT_EQ(tls.RequestHeads().size(), 1u);
  EXPECT_TRUE(HasLine(tls.RequestHeads()[0], "Host: probe.test:" + std::to_string(tls.port())));
}

TEST_F(ProbeTest, ConnectMustBeAnsweredWith200) {
  HttpServer proxy(HttpServer::Options{"", "", 201});
  ProxyEnv env;
  env.httpsProxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  Error e = ProbeWith("https://probe.test:9/status/200", env);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.text().find("201"), std::string::npos) << e.text();
}

TEST_F(ProbeTest, RefusesAddressesBeforeSending) {
  HttpServer server;
  const std::string at = "@127.0.0.1:" + std::to_string(server.port());
  const std::string brokenEscape = "\"%\" not followed by two hexadecimal digits";
  struct Case {
    std::string url;
    std::string error;  // a fragment of the error's text
  };
  for (const Case& c : std::vector<Case>{
           {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/", "scheme \"ftp\" is not http or https"},
           {server.Url("/status/200\r"), "control character"},
           {"http:///x", "empty host"},
           {server.Url("/%zz"), brokenEscape},
           {server.Url("/status/200#%g0"), brokenEscape},
           {"http://user:pa%ss" + at + "/status/200", brokenEscape},
           {"http://[::1%25lo]:" + std::to_string(server.port()) + "/status/200", "zone in IPv6 address"},
           // A redirect to another scheme is checked like the first address.
           {server.Url("/to/" + Hex("ftp://127.0.0.1/")), "scheme \"ftp\" is not http or https"},
       }) {
    SCOPED_TRACE(c.url);
    Error e = ProbeWith(c.url);
    ASSERT_FALSE(e.ok());
    EXPECT_NE(e.text().find(c.error), std::string::npos) << e.text();
  }
  EXPECT_EQ(server.RequestHeads().size(), 1u);
}

// A name with several addresses, some of which never answer the handshake:
// every address gets its share of the connect limit, and the other family
// starts early, so a live address behind dead ones is still reached.
TEST_F(ProbeTest, TriesEveryAddressOfTheName) {
  struct Case {
    std::string name;
    std::vector<bool> live;  // per address, in the order the name resolves to
    milliseconds addressMinimum;
    ProbeFailure failure;
  };
  for (const Case& c : std::vector<Case>{
           {"two.test", {false, true}, milliseconds(200), ProbeFailure::None},
           {"three.test", {false, false, true}, milliseconds(200), ProbeFailure::None},
           {"v6-first.test", {false, true}, milliseconds(200), ProbeFailure::None},
           {"v6-then-v4.test", {true, false}, milliseconds(200), ProbeFailure::None},
           {"ten.test", std::vector<bool>(10, false), milliseconds(200), ProbeFailure::Timeout},
           // A minimum share above the even share still ends at the connect limit.
           {"ten.test", std::vector<bool>(10, false), milliseconds(2000), ProbeFailure::Timeout},
       }) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string>& addresses =
        std::find_if(MultiAddressNames().begin(), MultiAddressNames().end(), [&](const auto& n) {
          return n.first == c.name;
        })->second;
    // Live ones first, so that they pick the port the dead ones share.
    std::vector<std::unique_ptr<LiveAddress>> live;
    std::vector<std::unique_ptr<DeadAddress>> dead;
    int port = 0;
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (!c.live[i]) continue;
      live.push_back(std::make_unique<LiveAddress>(addresses[i], port));
      port = live.back()->port();
    }
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (c.live[i]) continue;
      dead.push_back(std::make_unique<DeadAddress>(addresses[i], port));
      port = dead.back()->port();
    }
    // The resolver must hand the addresses over in the order the case assumes.
    Result<std::vector<SocketAddress>, ProbeError> resolved =
        ResolveHost(c.name, std::to_string(port), std::chrono::steady_clock::now() + milliseconds(5000),
                    LookupSlots(0, kThreadStackBytes));
    ASSERT_TRUE(resolved.ok()) << resolved.error().error.text();
    ASSERT_EQ(resolved->size(), addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) EXPECT_EQ((*resolved)[i].Text(), addresses[i]);

    ProbeLimits limits = Generous();
    limits.connect = milliseconds(3000);
    limits.addressMinimum = c.addressMinimum;
    ProbeResult result = Run("http://" + c.name + ":" + std::to_string(port) + "/", {}, limits);
    EXPECT_EQ(result.failure(), c.failure) << result.error.text();
    if (c.failure == ProbeFailure::None) {
      EXPECT_EQ(result.httpStatus, 204);
    }
    if (c.failure == ProbeFailure::Timeout) {
      // Sanity bounds only: it neither gave up early nor went far past the limit.
      EXPECT_GE(result.duration.count(), 2.9);
      EXPECT_LT(result.duration.count(), 8.0);
    }
  }
}

// A chain looks each host up once, however many requests it sends there:
// a redirect on an open connection needs no look-up at all, and a new
// connection to a host the chain already resolved takes the addresses found
// then. The name is known only to a name server on loopback.
TEST_F(ProbeTest, LooksUpEachHostOncePerChain) {
  HttpServer server;
  HttpServer otherPort;
  const std::string at = "http://dns.test:" + std::to_string(server.port());
  struct Case {
    std::string what;
    milliseconds delay;
    int answers;
    std::string url;
    size_t otherPortRequests;
  };
  for (const Case& c : std::vector<Case>{
           {"slow answers, four redirects", milliseconds(1000), -1, at + "/redirect/4/302", 0},
           {"one answer, four redirects", milliseconds(0), 1, at + "/redirect/4/302", 0},
           {"one answer, then another port of the host", milliseconds(0), 1,
            at + "/to/" + Hex("http://dns.test:" + std::to_string(otherPort.port()) + "/redirect/2/302"), 3},
       }) {
    SCOPED_TRACE(c.what);
    NameServer names(NameServer::Options{"dns.test", "127.0.0.1", c.delay, c.answers});
    const size_t before = otherPort.RequestHeads().size();
    ProbeResult result = Run(c.url);
    EXPECT_TRUE(result.error.ok()) << result.error.text();
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(names.Queries("A"), 1);
    EXPECT_EQ(otherPort.RequestHeads().size() - before, c.otherPortRequests);
  }
  // Nothing is kept from one probe to the next.
  NameServer names(NameServer::Options{"dns.test", "127.0.0.1", milliseconds(0), -1});
  ASSERT_TRUE(ProbeWith(at + "/status/200").ok());
  ASSERT_TRUE(ProbeWith(at + "/status/200").ok());
  EXPECT_EQ(names.Queries("A"), 2);
}

// Probes of one name at the same time share its look-up while it is in
// flight: the name server is asked once, and both reach the server. The
// second probe starts once the first one's question has arrived, so that it
// joins that look-up however slowly the machine started the first.
TEST_F(ProbeTest, ProbesAtTheSameTimeShareALookUpInFlight) {
  HttpServer server;
  const std::string url = "http://dns.test:" + std::to_string(server.port()) + "/status/200";
  NameServer names(NameServer::Options{"dns.test", "127.0.0.1", milliseconds(2000)});
  Error first, second;
  std::thread other([&] { first = ProbeWith(url); });
  const bool asked = WaitUntil([&] { return names.Queries("A") == 1; }, milliseconds(30000));
  second = ProbeWith(url);
  other.join();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(first.ok()) << first.text();
  EXPECT_TRUE(second.ok()) << second.text();
  EXPECT_EQ(names.Queries("A"), 1);
}

// Every way a probe ends: the class an operator tells apart first, the
// status of the final response when one arrived, a part of the error's text,
// and, for the rows that name their server, how many requests it saw.
TEST_F(ProbeTest, ClassifiesHowTheProbeEnded) {
  HttpServer plain;
  HttpServer tls(Tls());
  HttpServer badConnect(HttpServer::Options{"", "", 407});
  // Names outside the hosts file get "no such name" from here, whatever the
  // host's own name servers would say.
  NameServer names(NameServer::Options{"dns.test"});
  DeadAddress full;
  ScriptedServer notHttp("hello\r\n\r\n");
  Microsocks socks("probe", "s3cret");
  const std::string expired = pki_->MakeExpiredLeaf("expired", {"IP:127.0.0.1"});
  HttpServer expiredServer(HttpServer::Options{expired + ".pem", expired + ".key", 200});
  const std::string otherRoot = pki_->MakeOtherRoot();
  RefusingPort closedPort;  // held, so no test running beside this one takes it
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort.port()) + "/";
  ProxyEnv viaBadConnect;
  viaBadConnect.httpsProxy = "http://127.0.0.1:" + std::to_string(badConnect.port());
  HttpServer oddConnect(HttpServer::Options{"", "", 201});
  ProxyEnv viaOddConnect;
  viaOddConnect.httpsProxy = "http://127.0.0.1:" + std::to_string(oddConnect.port());
  ProxyEnv viaSocksWrongPassword;
  viaSocksWrongPassword.httpProxy = "socks5://probe:wrong@127.0.0.1:" + std::to_string(socks.port());
  ProxyEnv cgi;
  cgi.httpProxy = "http://127.0.0.1:1";
  cgi.cgi = true;
  struct Case {
    std::string what, url;
    ProxyEnv env;
    std::string caFile;
    ProbeFailure failure;
    FailureDetail detail;
    int status;
    std::string error = "";              // a part of the error's text, when it failed
    const HttpServer* server = nullptr;  // the server whose requests are counted
    size_t requests = 0;
  };
  std::vector<Case> cases;
  // Answers and redirects, from a plain and a TLS server alike.
  struct Answer {
    std::string path;
    ProbeFailure failure;
    FailureDetail detail;
    int status;
    std::string error;
    size_t requests;
  };
  for (const Answer& a : std::vector<Answer>{
           {"/status/200", ProbeFailure::None, FailureDetail::None, 200, "", 1},
           {"/status/404", ProbeFailure::None, FailureDetail::None, 404, "", 1},
           {"/status/500", ProbeFailure::None, FailureDetail::None, 500, "", 1},
           {"/status/502", ProbeFailure::None, FailureDetail::None, 502, "", 1},  // reached, and still broken
           {"/noloc/302", ProbeFailure::None, FailureDetail::None, 302, "",
            1},  // a redirect status without Location is a response
           {"/redirect/1/301", ProbeFailure::None, FailureDetail::None, 200, "", 2},
           {"/redirect/1/303", ProbeFailure::None, FailureDetail::None, 200, "", 2},
           {"/redirect/1/307", ProbeFailure::None, FailureDetail::None, 200, "", 2},
           {"/redirect/1/308", ProbeFailure::None, FailureDetail::None, 200, "", 2},
           {"/redirect/9/302", ProbeFailure::None, FailureDetail::None, 200, "", 10},
           {"/redirect/10/302", ProbeFailure::Redirects, FailureDetail::TooMany, 0, "stopped after 10 redirects", 10},
           {"/stall-body", ProbeFailure::None, FailureDetail::None, 200, "",
            1},  // headers arrived; the body is never waited for
           {"/reset-headers", ProbeFailure::Protocol, FailureDetail::ProtocolOther, 0, "curl", 1},
       }) {
    for (const HttpServer* server : {&plain, &tls}) {
      cases.push_back({server->Url(a.path),
                       server->Url(a.path + "?os=linux&arch=amd64"),
                       {},
                       "",
                       a.failure,
                       a.detail,
                       a.status,
                       a.error,
                       server,
                       a.requests});
    }
  }
  for (Case& c : std::vector<Case>{
           {"unsupported scheme", "ftp://127.0.0.1/", {}, "", ProbeFailure::Address, FailureDetail::Scheme, 0},
           {"broken escape", plain.Url("/%zz"), {}, "", ProbeFailure::Address, FailureDetail::BadEscape, 0},
           {"unusable Location",
            plain.Url("/to/" + Hex("gopher://x/")),
            {},
            "",
            ProbeFailure::Address,
            FailureDetail::Scheme,
            0},
           {"unparsable", "http:///x", {}, "", ProbeFailure::Address, FailureDetail::Unparsable, 0},
           {"unknown name", "http://nothere.invalid/", {}, "", ProbeFailure::Resolve, FailureDetail::NoSuchName, 0},
           {"refused", closed, {}, "", ProbeFailure::Connect, FailureDetail::Refused, 0},
           {"dead proxy", "http://probe.test:1/", ProxyEnv{closed, "", "", false}, "", ProbeFailure::Connect,
            FailureDetail::Refused, 0},
           {"untrusted root",
            tls.Url("/status/200"),
            {},
            otherRoot,
            ProbeFailure::Tls,
            FailureDetail::UnknownIssuer,
            0},
           {"expired certificate",
            expiredServer.Url("/status/200"),
            {},
            "",
            ProbeFailure::Tls,
            FailureDetail::CertificateExpired,
            0},
           {"CONNECT answered 201", "https://probe.test:9/", viaOddConnect, "", ProbeFailure::Proxy,
            FailureDetail::ProxyStatus, 0},
           {"CONNECT answered 407", "https://probe.test:9/", viaBadConnect, "", ProbeFailure::Proxy,
            FailureDetail::ProxyAuth, 0},
           {"socks credentials refused", "http://probe.test:9/", viaSocksWrongPassword, "", ProbeFailure::Proxy,
            FailureDetail::Socks, 0},
           {"http refused through a proxy in a CGI", "http://probe.test:9/", cgi, "", ProbeFailure::Proxy,
            FailureDetail::Method, 0},
           {"no answer to the handshake",
            "http://127.0.0.1:" + std::to_string(full.port()) + "/",
            {},
            "",
            ProbeFailure::Timeout,
            FailureDetail::ConnectTime,
            0},
           {"no HTTP reply",
            "http://127.0.0.1:" + std::to_string(notHttp.port()) + "/",
            {},
            "",
            ProbeFailure::Protocol,
            FailureDetail::Malformed,
            0},
       }) {
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = c.server != nullptr ? c.server->RequestHeads().size() : 0;
    // A short connect limit only where the case waits it out.
    ProbeLimits limits = Generous();
    if (c.failure == ProbeFailure::Timeout) limits.connect = milliseconds(1000);
    ProbeResult result = Run(c.url, c.env, limits, c.caFile);
    EXPECT_EQ(result.failure(), c.failure) << result.error.text();
    if (c.failure != ProbeFailure::None) {
      EXPECT_EQ(DetailLabel(result.detail), DetailLabel(c.detail)) << result.error.text();
    }
    EXPECT_EQ(result.error.ok(), c.failure == ProbeFailure::None) << result.error.text();
    EXPECT_EQ(result.httpStatus, c.status);
    if (!c.error.empty()) {
      EXPECT_NE(result.error.text().find(c.error), std::string::npos) << result.error.text();
    }
    if (c.server != nullptr) {
      EXPECT_EQ(c.server->RequestHeads().size() - before, c.requests);
      EXPECT_EQ(result.requests, static_cast<int>(c.requests));
    }
  }
}

// Names are checked against subjectAltName only, never the Common Name.
TEST_F(ProbeTest, ChecksNamesAgainstSubjectAltNameOnly) {
  struct Case {
    std::string what, cn;
    std::vector<std::string> sans;
    std::string host;
    bool ok;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{
           {"Common Name only", "probe.test", {}, "probe.test", false},
           {"DNS entry", "x", {"DNS:probe.test"}, "probe.test", true},
           {"IP in Common Name and as DNS entry", "127.0.0.1", {"DNS:127.0.0.1"}, "127.0.0.1", false},
           {"IP entry", "x", {"IP:127.0.0.1"}, "127.0.0.1", true},
           {"IP entry does not cover a name", "probe.test", {"IP:127.0.0.1"}, "probe.test", false},
           {"wildcard, one label", "x", {"DNS:*.probe.test"}, "other.probe.test", true},
           {"wildcard, two labels", "x", {"DNS:*.probe.test"}, "deeper.other.probe.test", false},
           {"wildcard, no label", "x", {"DNS:*.probe.test"}, "probe.test", false},
           {"partial wildcard", "x", {"DNS:o*.probe.test"}, "other.probe.test", false},
           // A fully qualified name is compared without its final dot.
           {"trailing dot", "x", {"DNS:probe.test"}, "probe.test.", true},
           {"trailing dot, wildcard", "x", {"DNS:*.probe.test"}, "other.probe.test.", true},
           {"trailing dot, other name", "x", {"DNS:elsewhere.test"}, "probe.test.", false},
       }) {
    SCOPED_TRACE(c.what);
    const std::string leaf = pki_->SignLeaf("names" + std::to_string(n++), c.cn, c.sans, 3);
    HttpServer server(HttpServer::Options{leaf + ".pem", leaf + ".key", 200});
    ProbeResult result = Run("https://" + c.host + ":" + std::to_string(server.port()) + "/status/200");
    EXPECT_EQ(result.error.ok(), c.ok) << result.error.text();
    if (!c.ok) {
      EXPECT_EQ(result.failure(), ProbeFailure::Tls);
    }
  }
}

// An https proxy's certificate is held to the same rule, against the proxy's name.
TEST_F(ProbeTest, ChecksTheHttpsProxyNameAgainstSubjectAltNameOnly) {
  HttpServer target(Tls());
  Tinyproxy tinyproxy;
  const std::string cnOnly = pki_->SignLeaf("proxy-cn", "proxy.test", {}, 3);
  const std::string withSan = pki_->SignLeaf("proxy-san", "x", {"DNS:proxy.test"}, 3);
  struct Case {
    std::string leaf, proxyName;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {cnOnly, "proxy.test", false},
           {withSan, "proxy.test", true},
           {withSan, "proxy.test.", true},  // compared without the final dot
       }) {
    SCOPED_TRACE(c.leaf + " as " + c.proxyName);
    TlsFront front(c.leaf + ".pem", c.leaf + ".key", tinyproxy.port());
    ProxyEnv env;
    env.httpsProxy = "https://" + c.proxyName + ":" + std::to_string(front.port());
    ProbeResult result = Run("https://probe.test:" + std::to_string(target.port()) + "/status/200", env);
    EXPECT_EQ(result.error.ok(), c.ok) << result.error.text();
    if (!c.ok) {
      EXPECT_EQ(result.failure(), ProbeFailure::Tls);
    }
  }
}

// The expiry is that of the server's verified chain (a leaf that expires
// before its root), also behind an https proxy whose own chain lasts longer;
// a plain http server has none.
TEST_F(ProbeTest, ReportsTheServersCertificateExpiry) {
  const std::int64_t before = std::time(nullptr);
  const std::string leaf = pki_->SignLeaf("one-day", "x", {"DNS:probe.test", "IP:127.0.0.1"}, 1);
  const std::int64_t after = std::time(nullptr);
  HttpServer server(HttpServer::Options{leaf + ".pem", leaf + ".key", 200});
  HttpServer plain;
  Tinyproxy tinyproxy;
  TlsFront front(pki_->serverCert(), pki_->serverKey(), tinyproxy.port());
  ProxyEnv viaHttpsProxy;
  viaHttpsProxy.httpsProxy = "https://proxy.test:" + std::to_string(front.port());
  for (const auto& [url, env] : std::vector<std::pair<std::string, ProxyEnv>>{
           {server.Url("/status/200"), {}},
           {"https://probe.test:" + std::to_string(server.port()) + "/status/200", viaHttpsProxy},
           {plain.Url("/to/" + Hex(server.Url("/status/200"))), {}},
       }) {
    SCOPED_TRACE(url);
    ProbeResult result = Run(url, env);
    ASSERT_TRUE(result.error.ok()) << result.error.text();
    ASSERT_TRUE(result.certificate.has_value());
    EXPECT_TRUE(result.certificate->verified);
    ASSERT_TRUE(result.certificate->expiry.has_value());
    EXPECT_GE(*result.certificate->expiry, before + 86400 - 1);
    EXPECT_LE(*result.certificate->expiry, after + 86400 + 1);
  }
  ProbeResult http = Run(plain.Url("/status/200"));
  ASSERT_TRUE(http.error.ok()) << http.error.text();
  EXPECT_FALSE(http.certificate.has_value());
}

// The serial number of a certificate file as openssl shows it.
std::string SerialOf(const std::string& pem) {
  TempDir dir;
  const std::string log = dir.File("serial");
  if (RunToCompletion({"/usr/bin/openssl", "x509", "-noout", "-serial", "-in", pem}, log) != 0) return "";
  std::string text = ReadFile(log);
  text = text.substr(text.find('=') + 1);
  return text.substr(0, text.find('\n'));
}

// A certificate that fails its check still shows what it is: the facts come
// from inside the verification, which ends the handshake, so the server
// never sees a request. The expiry is the earliest of the chain as far as
// it was built: the leaf's here (the root lasts three days).
TEST_F(ProbeTest, CertificateFactsSurviveAFailedCheck) {
  const std::int64_t now = std::time(nullptr);
  const std::int64_t day = 86400;
  const std::string otherRoot = pki_->MakeOtherRoot();
  const std::string expired = pki_->MakeExpiredLeaf("facts-expired", {"IP:127.0.0.1"});
  const std::string future = pki_->MakeFutureLeaf("facts-future", {"IP:127.0.0.1"});
  const std::string self = pki_->MakeSelfSignedLeaf("facts-self", {"IP:127.0.0.1"});
  const std::string wrongName = pki_->MakeLeaf("facts-wrong-name", {"DNS:elsewhere.test"});
  const std::string good = pki_->MakeLeaf("facts-good", {"IP:127.0.0.1"});
  const std::string root = "CN=nodeprobe test root";
  struct Case {
    std::string what, leaf, caFile;
    FailureDetail detail;  // None: verified
    std::string subject, issuer;
    std::int64_t expiry;
  };
  for (const Case& c : std::vector<Case>{
           {"expired", expired, "", FailureDetail::CertificateExpired, "CN=facts-expired", root, now - day},
           {"not yet valid", future, "", FailureDetail::CertificateNotYetValid, "CN=facts-future", root, now + 2 * day},
           {"unknown issuer", good, otherRoot, FailureDetail::UnknownIssuer, "CN=facts-good", root, now + 3 * day},
           {"self-signed", self, "", FailureDetail::SelfSigned, "CN=facts-self", "CN=facts-self", now + 3 * day},
           {"wrong name", wrongName, "", FailureDetail::NameMismatch, "CN=facts-wrong-name", root, now + 3 * day},
           {"verified", good, "", FailureDetail::None, "CN=facts-good", root, now + 3 * day},
       }) {
    SCOPED_TRACE(c.what);
    const bool verified = c.detail == FailureDetail::None;
    HttpServer server(HttpServer::Options{c.leaf + ".pem", c.leaf + ".key", 200});
    ProbeResult result = Run(server.Url("/status/200"), {}, Generous(), c.caFile);
    EXPECT_EQ(result.failure(), verified ? ProbeFailure::None : ProbeFailure::Tls) << result.error.text();
    if (!verified) {
      EXPECT_EQ(DetailLabel(result.detail), DetailLabel(c.detail));
    }
    EXPECT_EQ(server.RequestHeads().size(), verified ? 1u : 0u);
    ASSERT_TRUE(result.certificate.has_value());
    EXPECT_EQ(result.certificate->verified, verified);
    EXPECT_EQ(result.certificate->subject, c.subject);
    EXPECT_EQ(result.certificate->issuer, c.issuer);
    EXPECT_EQ(result.certificate->serial, SerialOf(c.leaf + ".pem"));
    ASSERT_TRUE(result.certificate->expiry.has_value());
    EXPECT_NEAR(static_cast<double>(*result.certificate->expiry), static_cast<double>(c.expiry), 600);
  }
}

using PhaseOf = std::optional<PhaseTimes::Seconds> PhaseTimes::*;
constexpr PhaseOf kPhases[] = {&PhaseTimes::resolve, &PhaseTimes::connect, &PhaseTimes::tls, &PhaseTimes::proxy,
                               &PhaseTimes::request};

double Sum(const PhaseTimes& t) {
  double sum = 0;
  for (PhaseOf phase : kPhases) sum += (t.*phase).value_or(PhaseTimes::Seconds{}).count();
  return sum;
}

// Each wait lands in its own phase, and the phases of a chain, summed over
// its requests, add up to no more than its duration. Only bounds that a
// loaded machine meets: the phase holding the waits takes at least their
// sum (a wait counted in another phase leaves it short), and no time is
// counted twice; how little the other phases and the gaps between them take
// depends on the machine, so it is not asserted. Only the phases that took
// place have a time: no proxy phase without a CONNECT, no tls without https.
TEST_F(ProbeTest, PhaseTimesLandInTheirPhaseAndAddUp) {
  using Seconds = PhaseOf;
  HttpServer plain;
  HttpServer tls(Tls());
  HttpServer slowProxy(HttpServer::Options{"", "", 200, 400});
  NameServer slowNames(NameServer::Options{"dns.test", "127.0.0.1", milliseconds(400)});
  ProxyEnv viaSlowProxy;
  viaSlowProxy.httpsProxy = "http://127.0.0.1:" + std::to_string(slowProxy.port());
  const std::string plainAt = "http://probe.test:" + std::to_string(plain.port());
  const std::string tlsAt = "https://other.probe.test:" + std::to_string(tls.port());
  // plain, then tls, then plain again, each answer 200 ms late.
  const std::string chain =
      plainAt + "/delay/200/to/" + Hex(tlsAt + "/delay/200/to/" + Hex(plainAt + "/delay/200/status/200"));
  struct Case {
    std::string what, url;
    ProxyEnv env;
    Seconds slow;  // the phase that holds the waits
    double waited;
    int requests;
    std::vector<Seconds> absent;  // the phases that did not take place
  };
  for (const Case& c : std::vector<Case>{
           {"name answered 400 ms late",
            "http://dns.test:" + std::to_string(plain.port()) + "/status/200",
            {},
            &PhaseTimes::resolve,
            0.4,
            1,
            {&PhaseTimes::tls, &PhaseTimes::proxy}},
           {"head 400 ms late",
            plain.Url("/delay/400/status/200"),
            {},
            &PhaseTimes::request,
            0.4,
            1,
            {&PhaseTimes::tls, &PhaseTimes::proxy}},
           {"CONNECT answered 400 ms late",
            "https://probe.test:" + std::to_string(tls.port()) + "/status/200",
            viaSlowProxy,
            &PhaseTimes::proxy,
            0.4,
            1,
            {}},
           {"redirects across two hosts", chain, {}, &PhaseTimes::request, 0.6, 3, {&PhaseTimes::proxy}},
       }) {
    SCOPED_TRACE(c.what);
    ProbeResult result = Run(c.url, c.env);
    ASSERT_TRUE(result.error.ok()) << result.error.text();
    EXPECT_EQ(result.requests, c.requests);
    const PhaseTimes& t = result.phases;
    ASSERT_TRUE((t.*c.slow).has_value());
    EXPECT_GE((t.*c.slow)->count(), c.waited);
    for (std::size_t i = 0; i < std::size(kPhases); ++i) {
      const Seconds other = kPhases[i];
      const bool absent = std::ranges::find(c.absent, other) != c.absent.end();
      EXPECT_EQ((t.*other).has_value(), !absent) << "phase " << i;
    }
    EXPECT_LE(Sum(t), result.duration.count());
  }
}

// What a look-up that failed says: no such name, no address at all, or no
// answer within the connect limit, which covers the look-up.
TEST_F(ProbeTest, FailedLookUpsSayWhy) {
  struct Case {
    std::string what, served, address, host;
    milliseconds delay;
    ProbeFailure failure;
    FailureDetail detail;
  };
  for (const Case& c : std::vector<Case>{
           {"no such name", "dns.test", "127.0.0.1", "nosuch.test", milliseconds(0), ProbeFailure::Resolve,
            FailureDetail::NoSuchName},
           {"no address", "dns.test", "", "dns.test", milliseconds(0), ProbeFailure::Resolve, FailureDetail::NoAddress},
           {"no answer in time", "dns.test", "127.0.0.1", "dns.test", milliseconds(2000), ProbeFailure::Timeout,
            FailureDetail::ResolveTime},
       }) {
    SCOPED_TRACE(c.what);
    NameServer names(NameServer::Options{c.served, c.address, c.delay});
    // A short connect limit only where the case waits it out: an answer on
    // time has all the time a loaded machine needs.
    ProbeLimits limits = Generous();
    if (c.failure == ProbeFailure::Timeout) limits.connect = milliseconds(500);
    ProbeResult result = Run("http://" + c.host + ":9/", {}, limits);
    EXPECT_EQ(result.failure(), c.failure) << result.error.text();
    EXPECT_EQ(DetailLabel(result.detail), DetailLabel(c.detail)) << result.error.text();
    ASSERT_TRUE(result.phases.resolve.has_value());
    EXPECT_GE(result.phases.resolve->count(), c.failure == ProbeFailure::Timeout ? 0.5 : 0.0);
    // Nothing was connected to.
    EXPECT_FALSE(result.phases.connect.has_value());
  }
}

// In a network namespace of its own with no interface up, the calling
// thread (which opens the probe's sockets) reaches no network at all.
TEST_F(ProbeTest, AnUnreachableNetworkSaysSo) {
  Fd home(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(home.valid());
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace: " << std::strerror(errno);
  ProbeResult result = Run("http://192.0.2.1:9/");
  ASSERT_EQ(setns(home.get(), CLONE_NEWNET), 0) << std::strerror(errno);
  EXPECT_EQ(result.failure(), ProbeFailure::Connect) << result.error.text();
  EXPECT_EQ(DetailLabel(result.detail), "unreachable") << result.error.text();
}

// The time of a phase that failed counts in that phase.
TEST_F(ProbeTest, AFailedPhaseKeepsItsTime) {
  HttpServer server;
  ProbeLimits limits = Generous();
  limits.responseHeaders = milliseconds(300);
  ProbeResult result = Run(server.Url("/stall-headers"), {}, limits);
  ASSERT_EQ(result.failure(), ProbeFailure::Timeout);
  EXPECT_EQ(DetailLabel(result.detail), "headers");
  ASSERT_TRUE(result.phases.request.has_value());
  EXPECT_GE(result.phases.request->count(), 0.3);
  EXPECT_LE(Sum(result.phases), result.duration.count());
}

}  // namespace

}  // namespace nodeprobe
