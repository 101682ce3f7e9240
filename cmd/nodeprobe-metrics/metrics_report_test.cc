#include "metrics_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>
#include <string>

#include "exposition.h"

namespace nodeprobe {

namespace {

using std::chrono::milliseconds;

ProbeResult Reached(int status, std::optional<std::int64_t> expiry = std::nullopt) {
  ProbeResult result;
  result.httpStatus = status;
  result.httpVersion = 1.1;
  if (expiry) result.certificate = ServerCertificate{true, expiry, "CN=ci.example.net", "CN=Example CA", "0A1B"};
  result.phases.resolve = milliseconds(10);
  result.phases.connect = milliseconds(20);
  if (expiry) result.phases.tls = milliseconds(30);
  result.phases.request = milliseconds(125);
  result.requests = 2;
  result.duration = milliseconds(250);
  return result;
}

ProbeResult Failed(FailureDetail detail) {
  ProbeResult result;
  result.error = Error::Of("failed");
  result.detail = detail;
  result.phases.connect = milliseconds(1500);
  result.requests = 1;
  result.duration = milliseconds(1500);
  return result;
}

// The phase samples of one probe, in the order resolve, connect, tls, proxy,
// request; a phase that did not take place has none.
std::map<std::string, double> Phases(const std::string& unit, const std::string& server,
                                     const std::vector<std::optional<double>>& seconds) {
  std::map<std::string, double> samples;
  const char* const names[] = {"resolve", "connect", "tls", "proxy", "request"};
  for (size_t i = 0; i < 5; ++i) {
    if (!seconds[i]) continue;
    samples[SampleKey("nodeprobe_runner_probe_phase_seconds",
                      {{"unit", unit}, {"server", server}, {"phase", names[i]}})] = *seconds[i];
  }
  return samples;
}

std::chrono::system_clock::time_point At(double seconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

const RunSummary kRun{At(1765900000), At(1765900000.5), 2.25, 0, "9.8.7", "host"};

Exposition Rendered(const RunRecord& report, const RunSummary& run = kRun) {
  Exposition parsed = ParseExposition(RenderMetrics(report, run));
  EXPECT_EQ(parsed.error, "");
  return parsed;
}

TEST(MetricsReport, EveryKindOfFinding) {
  RunRecord report;
  const std::string https = "https://ci.example.net:8443/api/v2/runner/storage/latest?os=linux&arch=amd64";
  for (const Finding& finding : std::initializer_list<Finding>{
           DiskCheckStarted{}, DiskChecked{{}, "Filesystem\n", {}}, ListingStarted{}, ListingChecked{{}, {}, {}, {}},
           UnitChecked{"a-runner.service", UnitStatus::Running},
           ProbeChecked{"a-runner.service", ProbeAddress("http://me:secret@ci.example.net/api/v2/x?os=linux"),
                        Reached(200)},
           UnitChecked{"b-runner.service", UnitStatus::NotRunning},
           UnitChecked{"c-runner.service", UnitStatus::Unknown}, UnitChecked{"d-runner.service", UnitStatus::Running},
           ProbeChecked{"d-runner.service", ProbeAddress(https), Reached(502, 1767225600)},
           UnitChecked{"e-runner.service", UnitStatus::Running},
           ProbeChecked{"e-runner.service", ProbeAddress("http://[::1]:9/api"), Failed(FailureDetail::Refused)},
           UnitChecked{"f-runner.service", UnitStatus::Running},  // nothing to probe
           ChecksFinished{}}) {
    EXPECT_TRUE(report.Take(finding));
  }
  const std::string a = "http://ci.example.net", d = "https://ci.example.net:8443", e = "http://[::1]:9";
  std::map<std::string, double> expected{
      {SampleKey("nodeprobe_build_info", {{"version", "9.8.7"}}), 1},
      {"nodeprobe_last_run_timestamp_seconds", 1765900000.5},
      {"nodeprobe_run_duration_seconds", 2.25},
      {"nodeprobe_exit_status", 0},
      {"nodeprobe_disk_report_ok", 1},
      {"nodeprobe_service_listing_ok", 1},
      {SampleKey("nodeprobe_runner_service_running", {{"unit", "a-runner.service"}}), 1},
      {SampleKey("nodeprobe_runner_service_running", {{"unit", "b-runner.service"}}), 0},
      {SampleKey("nodeprobe_runner_service_running", {{"unit", "c-runner.service"}}), 0},
      {SampleKey("nodeprobe_runner_service_running", {{"unit", "d-runner.service"}}), 1},
      {SampleKey("nodeprobe_runner_service_running", {{"unit", "e-runner.service"}}), 1},
      {SampleKey("nodeprobe_runner_service_running", {{"unit", "f-runner.service"}}), 1},
      {SampleKey("nodeprobe_runner_server_reachable", UnitServer("a-runner.service", a)), 1},
      {SampleKey("nodeprobe_runner_server_reachable", UnitServer("d-runner.service", d)), 1},
      {SampleKey("nodeprobe_runner_server_reachable", UnitServer("e-runner.service", e)), 0},
      {SampleKey("nodeprobe_runner_probe_duration_seconds", UnitServer("a-runner.service", a)), 0.25},
      {SampleKey("nodeprobe_runner_probe_duration_seconds", UnitServer("d-runner.service", d)), 0.25},
      {SampleKey("nodeprobe_runner_probe_duration_seconds", UnitServer("e-runner.service", e)), 1.5},
      {SampleKey("nodeprobe_runner_probe_failure",
                 {{"unit", "e-runner.service"}, {"server", e}, {"reason", "connect"}, {"detail", "refused"}}),
       1},
      {SampleKey("nodeprobe_runner_probe_requests", UnitServer("a-runner.service", a)), 2},
      {SampleKey("nodeprobe_runner_probe_requests", UnitServer("d-runner.service", d)), 2},
      {SampleKey("nodeprobe_runner_probe_requests", UnitServer("e-runner.service", e)), 1},
      {SampleKey("nodeprobe_runner_server_http_version", UnitServer("a-runner.service", a)), 1.1},
      {SampleKey("nodeprobe_runner_server_http_version", UnitServer("d-runner.service", d)), 1.1},
      {SampleKey("nodeprobe_runner_server_certificate_verified", UnitServer("d-runner.service", d)), 1},
      {SampleKey("nodeprobe_runner_server_certificate_info", {{"unit", "d-runner.service"},
                                                              {"server", d},
                                                              {"subject", "CN=ci.example.net"},
                                                              {"issuer", "CN=Example CA"},
                                                              {"serial", "0A1B"}}),
       1},
      {SampleKey("nodeprobe_runner_server_http_status", UnitServer("a-runner.service", a)), 200},
      {SampleKey("nodeprobe_runner_server_http_status", UnitServer("d-runner.service", d)), 502},
      {SampleKey("nodeprobe_runner_server_certificate_expiry_timestamp_seconds", UnitServer("d-runner.service", d)),
       1767225600},
      {SampleKey("nodeprobe_runner_server_configured", {{"unit", "a-runner.service"}}), 1},
      {SampleKey("nodeprobe_runner_server_configured", {{"unit", "d-runner.service"}}), 1},
      {SampleKey("nodeprobe_runner_server_configured", {{"unit", "e-runner.service"}}), 1},
      {SampleKey("nodeprobe_runner_server_configured", {{"unit", "f-runner.service"}}), 0},
  };
  expected.merge(Phases("a-runner.service", a, {0.01, 0.02, {}, {}, 0.125}));
  expected.merge(Phases("d-runner.service", d, {0.01, 0.02, 0.03, {}, 0.125}));
  expected.merge(Phases("e-runner.service", e, {{}, 1.5, {}, {}, {}}));
  Exposition parsed = Rendered(report);
  EXPECT_EQ(parsed.samples, expected);
  EXPECT_EQ(parsed.types.size(), 18u);
  for (const auto& [name, type] : parsed.types) EXPECT_EQ(type, "gauge") << name;
}

// Every class and every detail in it under its own names, each class with
// its own "other".
TEST(MetricsReport, EachFailureHasItsReasonAndDetail) {
  struct Case {
    FailureDetail detail;
    std::string reason, label;
  };
  std::vector<Case> cases;
  for (const auto& [failure, reason] : kProbeFailureWords) {
    if (failure == ProbeFailure::None) continue;
    const std::optional<FailureDetail> other = ParseFailureDetail(failure, "other");
    ASSERT_TRUE(other) << reason;
    cases.push_back({*other, std::string(reason), "other"});
  }
  for (const auto& [failure, detail, label] : kFailureDetailWords) {
    if (detail == FailureDetail::None) continue;
    cases.push_back({detail, std::string(WordOf(failure)), std::string(label)});
  }
  for (const Case& c : cases) {
    RunRecord report;
    report.Take(UnitChecked{"r", UnitStatus::Running});
    report.Take(ProbeChecked{"r", ProbeAddress("http://h:1/p"), Failed(c.detail)});
    const std::string key =
        SampleKey("nodeprobe_runner_probe_failure",
                  {{"unit", "r"}, {"server", "http://h:1"}, {"reason", c.reason}, {"detail", c.label}});
    EXPECT_EQ(Rendered(report).samples.count(key), 1u) << c.reason << " " << c.label;
  }
}

// A chain that failed its check still shows its expiry and its leaf; the
// leaf's text, from the server, comes out bounded and valid UTF-8.
TEST(MetricsReport, CertificateFactsOfAFailedCheck) {
  ProbeResult result = Failed(FailureDetail::CertificateExpired);
  const std::string longSubject = "CN=" + std::string(300, 'x');
  result.certificate = ServerCertificate{false, 1700000000, longSubject, "CN=\xff\"ca\"\n", "00FF"};
  RunRecord report;
  report.Take(UnitChecked{"r", UnitStatus::Running});
  report.Take(ProbeChecked{"r", ProbeAddress("https://h:1/p"), result});
  const Exposition parsed = Rendered(report);
  const auto server = UnitServer("r", "https://h:1");
  EXPECT_EQ(parsed.samples.at(SampleKey("nodeprobe_runner_server_certificate_expiry_timestamp_seconds", server)),
            1700000000);
  EXPECT_EQ(parsed.samples.at(SampleKey("nodeprobe_runner_server_certificate_verified", server)), 0);
  const std::string info =
      SampleKey("nodeprobe_runner_server_certificate_info", {{"unit", "r"},
                                                             {"server", "https://h:1"},
                                                             {"subject", longSubject.substr(0, 256)},
                                                             {"issuer", "CN=\xEF\xBF\xBD\"ca\"\n"},
                                                             {"serial", "00FF"}});
  EXPECT_EQ(parsed.samples.count(info), 1u) << RenderMetrics(report, kRun);
  EXPECT_EQ(parsed.samples.count(SampleKey("nodeprobe_runner_server_http_version", server)), 0u);
}

// Unit names are outside input: whatever bytes they hold, the file parses,
// each name comes back as it was (bytes that are not UTF-8 replaced), and a
// name that repeats a label already written is left out.
TEST(MetricsReport, UnitNamesComeOutEscapedAndParseBack) {
  const std::string odd = "a \"quoted\" \\back\\slash\nline\r-runner.service";
  RunRecord report;
  report.Take(ListingChecked{});
  for (const std::string& unit : {odd, std::string("b-\xff-runner"), std::string("b-\xfe-runner"), odd}) {
    report.Take(UnitChecked{unit, UnitStatus::NotRunning});
  }
  report.Take(UnitChecked{"c-runner", UnitStatus::Running});
  report.Take(ProbeChecked{"c-runner", ProbeAddress("http://h\"\\:1/"), Failed(FailureDetail::AddressOther)});
  Exposition parsed = Rendered(report);
  const auto running = [](const std::string& unit) {
    return SampleKey("nodeprobe_runner_service_running", {{"unit", unit}});
  };
  EXPECT_EQ(parsed.samples.count(running(odd)), 1u);
  EXPECT_EQ(parsed.samples.count(running("b-\xEF\xBF\xBD-runner")), 1u);
  EXPECT_EQ(parsed.samples.size(), 6u /* run and steps */ + 3 + 1 + 5 /* c-runner's probe, one phase in it */);
  EXPECT_EQ(parsed.samples.count(SampleKey(
                "nodeprobe_runner_probe_failure",
                {{"unit", "c-runner"}, {"server", "unparsable"}, {"reason", "address"}, {"detail", "other"}})),
            1u);
}

UnitProperties Properties(const char* load, const char* active, const char* sub,
                          std::optional<std::uint64_t> restarts = std::nullopt,
                          std::optional<std::int64_t> since = std::nullopt) {
  return UnitProperties{load, active, sub, restarts, since};
}

// What systemctl show adds: one series per state, the restart counter and
// the activation time; an entry that is no unit is neither running nor
// stopped and has no restarts, and a unit whose query failed keeps its
// status series alone.
TEST(MetricsReport, UnitPropertiesFromSystemd) {
  RunRecord report;
  report.Take(ListingChecked{});
  report.Take(UnitChecked{"a-runner.service", UnitStatus::Running});
  report.Take(UnitShown{"a-runner.service", Properties("loaded", "active", "running", 7, 1765000000)});
  report.Take(UnitChecked{"a-runner.service.d", UnitStatus::NotRunning});
  report.Take(UnitShown{"a-runner.service.d", Properties("not-found", "inactive", "dead", 0)});
  report.Take(UnitChecked{"b-runner.service", UnitStatus::NotRunning});
  report.Take(UnitShown{"b-runner.service", Error::Of("signal: killed (time limit of 120s passed)")});
  Exposition parsed = Rendered(report);
  const auto state = [&](const char* unit, const char* name) {
    auto found = parsed.samples.find(SampleKey("nodeprobe_runner_service_state", {{"unit", unit}, {"state", name}}));
    return found == parsed.samples.end() ? -1 : found->second;
  };
  for (const auto& [value, word] : kRunnerUnitStateWords) {
    const std::string name(word);
    EXPECT_EQ(state("a-runner.service", name.c_str()), value == RunnerUnitState::Running ? 1 : 0) << name;
    EXPECT_EQ(state("a-runner.service.d", name.c_str()), value == RunnerUnitState::NotFound ? 1 : 0) << name;
    EXPECT_EQ(state("b-runner.service", name.c_str()), -1) << name;
  }
  const auto count = [&](const char* name, const char* unit) {
    return parsed.samples.count(SampleKey(name, {{"unit", unit}}));
  };
  EXPECT_EQ(parsed.samples[SampleKey("nodeprobe_runner_service_restarts_total", {{"unit", "a-runner.service"}})], 7);
  EXPECT_EQ(parsed.samples[SampleKey("nodeprobe_runner_service_active_since_timestamp_seconds",
                                     {{"unit", "a-runner.service"}})],
            1765000000);
  EXPECT_EQ(count("nodeprobe_runner_service_active_since_timestamp_seconds", "a-runner.service.d"), 0u);
  EXPECT_EQ(count("nodeprobe_runner_service_running", "a-runner.service.d"), 0u);
  EXPECT_EQ(count("nodeprobe_runner_service_restarts_total", "a-runner.service.d"), 0u);
  EXPECT_EQ(count("nodeprobe_runner_service_running", "b-runner.service"), 1u);
  EXPECT_EQ(count("nodeprobe_runner_service_restarts_total", "b-runner.service"), 0u);
  EXPECT_EQ(parsed.types["nodeprobe_runner_service_restarts_total"], "counter");
}

TEST(MetricsReport, FailedDiskReportLeavesOutTheUnitFamilies) {
  RunRecord report;
  report.Take(DiskCheckStarted{});
  report.Take(DiskChecked{Error::Of("exit status 1"), {}, "df: broken\n"});
  const std::string text = RenderMetrics(report, {At(0.5), At(1), 0.5, 1, "1", "host"});
  const std::map<std::string, double> expected{
      {SampleKey("nodeprobe_build_info", {{"version", "1"}}), 1},
      {"nodeprobe_last_run_timestamp_seconds", 1},
      {"nodeprobe_run_duration_seconds", 0.5},
      {"nodeprobe_exit_status", 1},
      {"nodeprobe_disk_report_ok", 0},
      {"nodeprobe_service_listing_ok", 0},
  };
  EXPECT_EQ(ParseExposition(text).samples, expected);
  EXPECT_EQ(text.find("nodeprobe_runner"), std::string::npos) << text;
}

}  // namespace

}  // namespace nodeprobe
