// The request's state on its own, driven by the events libcurl's callbacks
// report, with no network: which phase each event leads to, what a time-out
// and libcurl's verdicts are read as, and which header facts are kept.
#include "probe/probe_transfer.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <functional>
#include <string>
#include <vector>

namespace nodeprobe {

namespace {

using std::chrono::milliseconds;

// A request over route with distinct limits, started and resolved.
Transfer Started(Route route) {
  Transfer t;
  t.route = route;
  t.limits.connect = milliseconds(1001);
  t.limits.tlsHandshake = milliseconds(1002);
  t.limits.proxyConnect = milliseconds(1003);
  t.limits.responseHeaders = milliseconds(1004);
  t.Started();
  t.Resolved();
  return t;
}

const Route kPlain{};
const Route kHttps{true, false, false, false};
const Route kHttpsThroughProxy{true, false, true, false};
const Route kSocks{false, false, false, true};

// Each phase reached by its events times out with its own detail, words and limit.
TEST(Transfer, EachPhaseTimesOutUnderItsOwnName) {
  struct Case {
    std::string what;
    Route route;
    std::function<void(Transfer&)> events;
    Phase phase;
    FailureDetail detail;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"connecting", kPlain, [](Transfer&) {}, Phase::Connect, FailureDetail::ConnectTime,
            "no connection after 1001 ms"},
           {"socks negotiation after TCP", kSocks, [](Transfer& t) { t.Connected(); }, Phase::Connect,
            FailureDetail::ConnectTime, "no connection after 1001 ms"},
           {"handshake", kHttps, [](Transfer& t) { t.Connected(); }, Phase::Tls, FailureDetail::TlsTime,
            "TLS handshake not done after 1002 ms"},
           {"CONNECT answer", kHttpsThroughProxy, [](Transfer& t) { t.Connected(); }, Phase::ProxyConnect,
            FailureDetail::ProxyTime, "no answer to CONNECT after 1003 ms"},
           {"handshake after the tunnel", kHttpsThroughProxy,
            [](Transfer& t) {
              t.Connected();
              t.StatusLineRead(200, 1.1);
              t.HeadEnded();
            },
            Phase::Tls, FailureDetail::TlsTime, "TLS handshake not done after 1002 ms"},
           {"headers", kPlain,
            [](Transfer& t) {
              t.Connected();
              t.RequestSent();
            },
            Phase::Response, FailureDetail::HeadersTime, "no response headers after 1004 ms"},
       }) {
    SCOPED_TRACE(c.what);
    Transfer t = Started(c.route);
    c.events(t);
    EXPECT_EQ(t.phase, c.phase);
    const ProbeError e = t.TimedOut();
    EXPECT_EQ(e.detail, c.detail);
    EXPECT_EQ(e.failure(), ProbeFailure::Timeout);
    EXPECT_EQ(e.error.text(), c.text);
  }
}

// libcurl's codes, read by the phase they came in and by what verification
// reported.
TEST(Transfer, LibcurlVerdictsNameTheirDetail) {
  struct Case {
    std::string what;
    CURLcode code;
    Route route;
    std::function<void(Transfer&)> events;
    FailureDetail detail;
  };
  const auto inTls = [](Transfer& t) { t.Connected(); };
  const auto answering = [](Transfer& t) {
    t.Connected();
    t.RequestSent();
  };
  for (const Case& c : std::vector<Case>{
           {"expired certificate", CURLE_PEER_FAILED_VERIFICATION, kHttps,
            [](Transfer& t) {
              t.Connected();
              t.CertificateChecked(X509_V_ERR_CERT_HAS_EXPIRED, {});
              t.CertificateChecked(X509_V_ERR_HOSTNAME_MISMATCH, {});
            },
            FailureDetail::CertificateExpired},
           {"handshake without a certificate error", CURLE_SSL_CONNECT_ERROR, kHttps, inTls, FailureDetail::Handshake},
           {"no roots", CURLE_SSL_CACERT_BADFILE, kHttps, inTls, FailureDetail::TlsOther},
           {"broken during the handshake", CURLE_RECV_ERROR, kHttps, inTls, FailureDetail::Handshake},
           {"broken during CONNECT", CURLE_RECV_ERROR, kHttpsThroughProxy, inTls, FailureDetail::ProxyOther},
           {"socks refused", CURLE_PROXY, kSocks, inTls, FailureDetail::Socks},
           {"libcurl's own time limit", CURLE_OPERATION_TIMEDOUT, kHttps, inTls, FailureDetail::TlsTime},
           {"no HTTP", CURLE_WEIRD_SERVER_REPLY, kPlain, answering, FailureDetail::Malformed},
           {"HTTP/2 stream", CURLE_HTTP2_STREAM, kPlain, answering, FailureDetail::Http2},
           {"broken while answering", CURLE_RECV_ERROR, kPlain, answering, FailureDetail::ProtocolOther},
           {"name", CURLE_COULDNT_RESOLVE_HOST, kPlain, answering, FailureDetail::ResolveOther},
       }) {
    SCOPED_TRACE(c.what);
    Transfer t = Started(c.route);
    c.events(t);
    const ProbeError e = t.CurlFailure(c.code);
    EXPECT_EQ(DetailLabel(e.detail), DetailLabel(c.detail));
    EXPECT_EQ(e.failure(), FailureOf(c.detail));
    EXPECT_EQ(e.error.text(), std::string("curl: ") + curl_easy_strerror(c.code));
  }
}

// Before the request leaves, a status line is the proxy's answer to CONNECT,
// which must be exactly 200; only the request's own answer has a Location,
// and once its head is complete nothing more is taken.
TEST(Transfer, KeepsOnlyTheFinalAnswersFacts) {
  for (const auto& [code, detail] :
       std::vector<std::pair<int, FailureDetail>>{{201, FailureDetail::ProxyStatus}, {407, FailureDetail::ProxyAuth}}) {
    Transfer t = Started(kHttpsThroughProxy);
    t.Connected();
    EXPECT_FALSE(t.StatusLineRead(code, 1.1));
    EXPECT_EQ(t.failure.detail, detail);
  }

  Transfer t = Started(kPlain);
  t.Connected();
  t.LocationRead("/before-the-request");
  t.RequestSent();
  EXPECT_TRUE(t.StatusLineRead(100, 1.1));
  t.HeadEnded();
  EXPECT_FALSE(t.headersDone);  // an interim answer
  EXPECT_TRUE(t.StatusLineRead(302, 1.1));
  t.LocationRead("");
  t.LocationRead("/first");
  t.LocationRead("/second");
  t.HeadEnded();
  EXPECT_TRUE(t.headersDone);
  EXPECT_TRUE(t.StatusLineRead(200, 2));
  t.LocationRead("/after");
  EXPECT_EQ(t.status, 302);
  EXPECT_EQ(t.httpVersion, 1.1);
  EXPECT_EQ(t.location, "/first");
  EXPECT_FALSE(t.failure);
}

}  // namespace

}  // namespace nodeprobe
