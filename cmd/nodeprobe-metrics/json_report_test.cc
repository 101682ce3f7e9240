#include "json_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <vector>

namespace nodeprobe {

namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

const RunSummary kRun{std::chrono::system_clock::time_point{seconds(1797479836)},
                      std::chrono::system_clock::time_point{seconds(1797479838) + milliseconds(250)},
                      2.25,
                      0,
                      "9.8.7",
                      "runner-host"};

json Rendered(const std::vector<Finding>& findings, const RunSummary& run = kRun) {
  RunRecord record;
  for (const Finding& finding : findings) record.Take(finding);
  const std::string text = RenderJsonReport(record, run);
  EXPECT_TRUE(text.ends_with("}\n"));
  return json::parse(text);
}

ProbeResult TlsAnswer() {
  ProbeResult result;
  result.httpStatus = 502;
  result.httpVersion = 2;
  result.certificate = ServerCertificate{true, 1767225600, "CN=ci.example.net", "CN=Example CA", "0A1B"};
  result.phases = {milliseconds(10), milliseconds(20), milliseconds(30), {}, milliseconds(125)};
  result.requests = 2;
  result.duration = milliseconds(250);
  return result;
}

ProbeResult Expired() {
  ProbeResult result;
  result.error = Error::Of("certificate has expired");
  result.detail = FailureDetail::CertificateExpired;
  result.certificate = ServerCertificate{false, std::nullopt, "CN=old", "CN=Example CA", "01"};
  result.phases.connect = milliseconds(5);
  result.requests = 1;
  result.duration = milliseconds(8);
  return result;
}

// Every fact in its field, each absent fact left out, and the user
// information of an address masked.
TEST(JsonReport, EveryFactInItsField) {
  const json report = Rendered({
      DiskCheckStarted{},
      DiskChecked{{}, "Filesystem\n", {}},
      ListingStarted{},
      ListingChecked{},
      UnitChecked{"a-runner.service", UnitStatus::Running},
      UnitShown{"a-runner.service", UnitProperties{"loaded", "active", "running", 3, 1765000000}},
      ProbeChecked{"a-runner.service", ProbeAddress("https://me:S3cr3t@ci.example.net:8443/api?os=linux"), TlsAnswer()},
      UnitChecked{"b-runner.service", UnitStatus::NotRunning},
      UnitShown{"b-runner.service", UnitProperties{"loaded", "failed", "failed", 0, std::nullopt}},
      UnitChecked{"c-runner.service", UnitStatus::Running},
      ProbeChecked{"c-runner.service", ProbeAddress("https://old.example.net/p"), Expired()},
      UnitChecked{"d-runner.service", UnitStatus::Running},
      UnitChecked{"e-runner.service", UnitStatus::Unknown},
      ChecksFinished{},
  });
  const json expected = R"({
    "schema_version": 1, "version": "9.8.7", "host": "runner-host",
    "started_at": "2026-12-17T03:57:16.000000Z", "ended_at": "2026-12-17T03:57:18.250000Z",
    "duration_seconds": 2.25, "exit_status": 0,
    "disk": {"ok": true}, "listing": {"ok": true, "no_runner_units": false},
    "units": [
      {"unit": "a-runner.service", "status": "running", "state": "running", "restarts": 3,
       "active_since": "2025-12-06T05:46:40Z", "configured": true,
       "probe": {"server": "https://ci.example.net:8443", "address": "https://me:xxxxx@ci.example.net:8443/api?os=linux",
                 "reachable": true, "http_status": 502, "http_version": 2, "requests": 2, "duration_seconds": 0.25,
                 "phase_seconds": {"resolve": 0.01, "connect": 0.02, "tls": 0.03, "request": 0.125},
                 "certificate": {"expires_at": "2026-01-01T00:00:00Z", "verified": true, "subject": "CN=ci.example.net",
                                 "issuer": "CN=Example CA", "serial": "0A1B"}}},
      {"unit": "b-runner.service", "status": "not-running", "state": "failed", "restarts": 0},
      {"unit": "c-runner.service", "status": "running", "configured": true,
       "probe": {"server": "https://old.example.net", "address": "https://old.example.net/p",
                 "reachable": false, "reason": "tls", "detail": "certificate-expired", "requests": 1,
                 "duration_seconds": 0.008,
                 "phase_seconds": {"connect": 0.005},
                 "certificate": {"verified": false, "subject": "CN=old", "issuer": "CN=Example CA", "serial": "01"}}},
      {"unit": "d-runner.service", "status": "running", "configured": false},
      {"unit": "e-runner.service", "status": "unknown"}
    ]
  })"_json;
  EXPECT_EQ(report, expected) << report.dump(2);
}

// The steps' errors carry what their commands said; a run that ended at its
// disk report has no listing and no units.
TEST(JsonReport, FailedSteps) {
  const json diskOnly = Rendered({DiskCheckStarted{}, DiskChecked{Error::Of("exit status 1"), {}, "df: broken\n"}},
                                 RunSummary{kRun.startedAt, kRun.endedAt, 0.5, 1, "9.8.7", "h"});
  EXPECT_EQ(diskOnly["disk"], R"({"ok": false, "error": "exit status 1: df: broken"})"_json);
  EXPECT_FALSE(diskOnly.contains("listing"));
  EXPECT_EQ(diskOnly["units"], json::array());
  EXPECT_EQ(diskOnly["exit_status"], 1);

  const json listing = Rendered({DiskChecked{}, ListingChecked{Error::Of("exit status 2"), "ls: gone\n", {}, {}}});
  EXPECT_EQ(listing["listing"], R"({"ok": false, "error": "exit status 2: ls: gone"})"_json);
  const json grep = Rendered({DiskChecked{}, ListingChecked{{}, {}, Error::Of("exit status 2"), ""}});
  EXPECT_EQ(grep["listing"], R"({"ok": true, "grep_error": "exit status 2", "no_runner_units": false})"_json);
  const json none = Rendered({DiskChecked{}, ListingChecked{{}, {}, Error::Of("exit status 1"), "", true}});
  EXPECT_EQ(none["listing"], R"({"ok": true, "grep_error": "exit status 1", "no_runner_units": true})"_json);
}

// Bytes that are not UTF-8, from the listing, a configuration file, a
// server's certificate or a command's standard error, come out replaced, so
// the document is always written and always parses.
TEST(JsonReport, OutsideBytesComeOutAsValidUtf8) {
  ProbeResult result = Expired();
  result.certificate->subject = "CN=\xff";
  result.certificate->issuer = "CN=\xc3";
  result.certificate->serial = std::string(300, 'F');
  const json report =
      Rendered({DiskChecked{Error::Of("exit status 1"), {}, "df: \xfe\n"}, ListingChecked{},
                UnitChecked{"\xff-runner.service", UnitStatus::Running},
                ProbeChecked{"\xff-runner.service", ProbeAddress("https://u:p\xff@h\xfe.test/\x80"), result}},
               RunSummary{kRun.startedAt, kRun.endedAt, 0, 1, "1", "host\xff"});
  const std::string bad = "\xEF\xBF\xBD";
  EXPECT_EQ(report["host"], "host" + bad);
  EXPECT_EQ(report["disk"]["error"], "exit status 1: df: " + bad);
  const json& unit = report["units"][0];
  EXPECT_EQ(unit["unit"], bad + "-runner.service");
  EXPECT_EQ(unit["probe"]["address"], "https://u:xxxxx@h" + bad + ".test/" + bad);
  EXPECT_EQ(unit["probe"]["certificate"]["subject"], "CN=" + bad);
  EXPECT_EQ(unit["probe"]["certificate"]["issuer"], "CN=" + bad);
  EXPECT_EQ(unit["probe"]["certificate"]["serial"], std::string(256, 'F'));
}

}  // namespace

}  // namespace nodeprobe
