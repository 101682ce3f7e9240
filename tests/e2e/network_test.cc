// The real binary probing runner servers on loopback: host names from the
// private /etc/hosts, one running runner with its configuration file, and the
// whole report compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "http_server.h"
#include "private_host_fixture.h"
#include "refusing_port.h"
#include "report_lines.h"
#include "test_pki.h"
#include "tinyproxy.h"

namespace nodeprobe {

namespace {

const std::string kUnit = "ci-runner-be-demo.service";
const std::string kRunner = "be-demo";
std::string Report(const std::string& network) { return kHead + Active(kUnit) + network + kClosing; }

// Servers shared by the cases of one test, started inside the private host so
// that the proxies resolve the test names from its /etc/hosts.
struct Servers {
  explicit Servers(const TestPki& pki) : tls(HttpServer::Options{pki.serverCert(), pki.serverKey(), 200}) {}
  HttpServer plain;
  HttpServer tls;
  Tinyproxy proxy;
  RefusingPort closed;

  std::string Plain(const std::string& path = "") const {
    return "http://probe.test:" + std::to_string(plain.port()) + path;
  }
  std::string Tls(const std::string& path = "") const {
    return "https://probe.test:" + std::to_string(tls.port()) + path;
  }
  std::string Closed() const { return "http://probe.test:" + std::to_string(closed.port()); }
  std::string Proxy() const { return "http://127.0.0.1:" + std::to_string(proxy.port()); }
};

struct NetworkCase {
  const char* name;
  std::function<std::string(const Servers&)> buildUrl;  // the text after "url: " up to the line end
  std::function<std::vector<std::string>(const Servers&, const TestPki&)> environment;
  std::string lineEnd;  // of the config line
  bool hint;            // the hint line is expected, for buildUrl + probe path (password "secret" masked)
  // When set, the address the hint line shows in place of the one above.
  std::function<std::string(const Servers&)> shown = nullptr;
};

void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> NoEnv(const Servers&, const TestPki&) { return {}; }
std::vector<std::string> CertFile(const Servers&, const TestPki& pki) { return {"SSL_CERT_FILE=" + pki.caFile()}; }

class NetworkTest : public PrivateHostTest, public testing::WithParamInterface<NetworkCase> {
 protected:
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void Arrange() override {
    host().AddRunningUnit(kUnit);
    ResolveTestNames();
  }

  static TestPki* pki_;
};
TestPki* NetworkTest::pki_ = nullptr;

TEST_P(NetworkTest, ReportsTheProbe) {
  const NetworkCase& c = GetParam();
  Servers servers(*pki_);
  const std::string buildUrl = c.buildUrl(servers);
  host().WriteRunnerConfig(kRunner, "name: demo\nurl: " + buildUrl + c.lineEnd + "token: t\n");
  RunOutput out = host().Run(c.environment(servers, *pki_));
  ASSERT_TRUE(out.exited()) << out.Describe();
  EXPECT_EQ(out.exitCode(), 0);
  std::string shown = buildUrl + c.lineEnd.substr(0, c.lineEnd.size() - 1) + kProbePath;
  if (size_t at = shown.find(":secret@"); at != std::string::npos) shown.replace(at, 8, ":xxxxx@");
  if (c.shown) shown = c.shown(servers) + kProbePath;
  EXPECT_EQ(out.out, Report(c.hint ? NetworkHint(shown) : "")) << out.err;
}

// What reaches the server: a trailing "/" of the address gives two slashes,
// sent unchanged; through the proxy, the proxy's own mark is on the request.
TEST_F(NetworkTest, SendsTheAddressUnchangedDirectAndThroughTheProxy) {
  Servers servers(*pki_);
  host().WriteRunnerConfig(kRunner, "url: " + servers.Plain("/") + "\n");
  for (const std::vector<std::string>& env : {std::vector<std::string>{}, {"http_proxy=" + servers.Proxy()}}) {
    RunOutput out = host().Run(env);
    EXPECT_EQ(out.out, Report("")) << out.err;
  }
  const std::vector<std::string> heads = servers.plain.RequestHeads();
  ASSERT_EQ(heads.size(), 2u);
  for (const std::string& head : heads) {
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /" + kProbePath + " HTTP/1.1");
    EXPECT_NE(head.find("\r\nHost: probe.test:" + std::to_string(servers.plain.port()) + "\r\n"), std::string::npos);
  }
  EXPECT_EQ(heads[0].find("\r\nVia:"), std::string::npos) << heads[0];
  EXPECT_NE(heads[1].find("\r\nVia:"), std::string::npos) << heads[1];
}

// CR line ends keep the carriage return in the address (only "\n" is removed).
const NetworkCase kCases[] = {
    {"reachable", [](const Servers& s) { return s.Plain("/status/200"); }, NoEnv, "\n", false},
    {"status_500_is_reachable", [](const Servers& s) { return s.Plain("/status/500"); }, NoEnv, "\n", false},
    {"unreachable_port", [](const Servers& s) { return s.Closed(); }, NoEnv, "\n", true},
    {"password_masked_in_hint",
     [](const Servers& s) { return "http://me:secret@probe.test:" + std::to_string(s.closed.port()); }, NoEnv, "\n",
     true},
    {"password_with_question_mark_masked",
     [](const Servers& s) { return "http://deploy:Pa?ss@probe.test:" + std::to_string(s.closed.port()); }, NoEnv, "\n",
     true, [](const Servers& s) { return "http://deploy:xxxxx@probe.test:" + std::to_string(s.closed.port()); }},
    {"lone_token_masked",
     [](const Servers& s) { return "http://ghp_T0KEN@probe.test:" + std::to_string(s.closed.port()); }, NoEnv, "\n",
     true, [](const Servers& s) { return "http://xxxxx@probe.test:" + std::to_string(s.closed.port()); }},
    {"broken_escape_not_sent", [](const Servers& s) { return s.Plain("/%zz"); }, NoEnv, "\n", true},
    {"proxy_value_with_scheme_not_reread", [](const Servers& s) { return s.Plain("/status/200"); },
     [](const Servers&, const TestPki&) { return std::vector<std::string>{"HTTP_PROXY=http://[bad"}; }, "\n", false},
    {"carriage_return_kept", [](const Servers& s) { return s.Plain("/status/200"); }, NoEnv, "\r\n", true},
    {"nine_redirects", [](const Servers& s) { return s.Plain("/redirect/9/307"); }, NoEnv, "\n", false},
    {"ten_redirects", [](const Servers& s) { return s.Plain("/redirect/10/301"); }, NoEnv, "\n", true},
    {"stalled_body", [](const Servers& s) { return s.Plain("/stall-body"); }, NoEnv, "\n", false},
    {"tls_trusted_by_cert_file", [](const Servers& s) { return s.Tls("/status/200"); }, CertFile, "\n", false},
    {"tls_trusted_by_cert_dir", [](const Servers& s) { return s.Tls("/status/200"); },
     [](const Servers&, const TestPki& pki) {
       // A directory holding the root under a name that is no subject hash.
       std::filesystem::create_directories(pki.dir() + "/roots");
       std::filesystem::copy_file(pki.caFile(), pki.dir() + "/roots/our root.crt",
                                  std::filesystem::copy_options::overwrite_existing);
       return std::vector<std::string>{"SSL_CERT_FILE=/nonexistent.pem",
                                       "SSL_CERT_DIR=/nonexistent:" + pki.dir() + "/roots"};
     },
     "\n", false},
    {"tls_not_trusted", [](const Servers& s) { return s.Tls("/status/200"); }, NoEnv, "\n", true},
    {"through_http_proxy", [](const Servers& s) { return s.Plain("/status/200"); },
     [](const Servers& s, const TestPki&) { return std::vector<std::string>{"HTTP_PROXY=" + s.Proxy()}; }, "\n", false},
    {"tls_through_connect", [](const Servers& s) { return s.Tls("/status/200"); },
     [](const Servers& s, const TestPki& pki) {
       return std::vector<std::string>{"https_proxy=" + s.Proxy(), "SSL_CERT_FILE=" + pki.caFile()};
     },
     "\n", false},
    {"no_proxy_goes_direct", [](const Servers& s) { return s.Plain("/status/200"); },
     [](const Servers& s, const TestPki&) {
       return std::vector<std::string>{"HTTP_PROXY=http://127.0.0.1:" + std::to_string(s.closed.port()),
                                       "NO_PROXY=.test"};
     },
     "\n", false},
    {"dead_proxy_fails", [](const Servers& s) { return s.Plain("/status/200"); },
     [](const Servers& s, const TestPki&) {
       return std::vector<std::string>{"HTTP_PROXY=http://127.0.0.1:" + std::to_string(s.closed.port())};
     },
     "\n", true},
    {"request_method_refuses_http", [](const Servers& s) { return s.Plain("/status/200"); },
     [](const Servers& s, const TestPki&) {
       return std::vector<std::string>{"HTTP_PROXY=" + s.Proxy(), "NO_PROXY=*", "REQUEST_METHOD=GET"};
     },
     "\n", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, NetworkTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<NetworkCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace

}  // namespace nodeprobe
