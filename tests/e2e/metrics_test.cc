// The real nodeprobe-metrics on fixture hosts: the same report as nodeprobe,
// the metrics file read back as samples, checked by promtool and scraped
// through a real node_exporter on loopback, and the JSON report beside it
// read back, checked against the shipped schema and read by check_nodeprobe.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "binary.h"
#include "child_process.h"
#include "exposition.h"
#include "files.h"
#include "http_server.h"
#include "loopback_daemon.h"
#include "name_server.h"
#include "private_host_fixture.h"
#include "refusing_port.h"
#include "report_lines.h"
#include "report_schema.h"
#include "run_program.h"
#include "scripted_server.h"
#include "silent_listener.h"
#include "temp_dir.h"
#include "test_pki.h"

namespace nodeprobe {

namespace {

constexpr char kNodeExporter[] = "/usr/bin/prometheus-node-exporter";
constexpr char kPromtool[] = "/usr/bin/promtool";

using nlohmann::json;

std::string Key(const std::string& name, const std::map<std::string, std::string>& labels) {
  return SampleKey(name, labels);
}

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// The serial number of a PEM certificate in upper-case hexadecimal.
std::string Serial(const std::string& pemFile) {
  FILE* file = fopen(pemFile.c_str(), "r");
  if (file == nullptr) return "";
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  fclose(file);
  std::string text;
  BIGNUM* serial = cert != nullptr ? ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr) : nullptr;
  if (char* hex = serial != nullptr ? BN_bn2hex(serial) : nullptr) {
    text = hex;
    OPENSSL_free(hex);
  }
  BN_free(serial);
  X509_free(cert);
  return text;
}

// notAfter of a PEM certificate, in seconds since the epoch.
std::int64_t NotAfter(const std::string& pemFile) {
  FILE* file = fopen(pemFile.c_str(), "r");
  if (file == nullptr) return 0;
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  fclose(file);
  std::tm end{};
  bool read = cert != nullptr && ASN1_TIME_to_tm(X509_get0_notAfter(cert), &end) == 1;
  X509_free(cert);
  return read ? static_cast<std::int64_t>(timegm(&end)) : 0;
}

// seconds since the epoch as the JSON report writes a time of a whole second.
std::string ReportTime(std::int64_t seconds) {
  std::time_t when = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

class MetricsHost : public PrivateHostTest {
 protected:
  void Arrange() override {
    ResolveTestNames();
    textfileDir_ = ScratchDirectory("textfile");
    stateDir_ = ScratchDirectory("state");
  }

  // A running runner unit "<runner>-runner.service" whose server is server.
  void RunningWithServer(const std::string& runner, const std::string& server) {
    host().AddRunningUnit(runner + "-runner.service");
    host().WriteRunnerConfig(runner + "-runner", "url: " + server + "\n");
  }

  // Runs nodeprobe-metrics and checks that its report is nodeprobe's, byte
  // for byte, with the same exit status, and that its JSON report holds to
  // the schema.
  RunOutput RunBoth(const std::vector<std::string>& environment = {}) {
    RunOutput plain = host().Run(environment);
    RunOutput metrics = host().RunMetrics(Outputs(), environment);
    EXPECT_EQ(metrics.out, plain.out);
    EXPECT_EQ(metrics.exitCode(), plain.exitCode()) << metrics.Describe() << "\n" << metrics.err;
    EXPECT_EQ(metrics.err, "");
    EXPECT_EQ(ReportSchemaProblems(ReportFile()), "") << ReadFile(ReportFile());
    return metrics;
  }

  // The arguments that write both files.
  std::vector<std::string> Outputs() const { return {"--textfile-dir", textfileDir_, "--report-file", ReportFile()}; }
  std::string MetricsFile() const { return textfileDir_ + "/nodeprobe.prom"; }
  std::string ReportFile() const { return stateDir_ + "/report.json"; }
  // The JSON report, parsed; null when it cannot be.
  json Report() const { return json::parse(ReadFile(ReportFile()), nullptr, false); }

  std::string textfileDir_;
  std::string stateDir_;
};

// The fields of a JSON report whose values vary from run to run, checked for
// their range and dropped: the run's times and every duration.
void TakeOutReportTimes(json& report, double seconds) {
  for (const char* field : {"started_at", "ended_at"}) {
    EXPECT_TRUE(report[field].is_string()) << field;
    report.erase(field);
  }
  EXPECT_GT(report["duration_seconds"], 0);
  EXPECT_LT(report["duration_seconds"], seconds);
  report.erase("duration_seconds");
  for (json& unit : report["units"]) {
    if (!unit.contains("probe")) continue;
    json& probe = unit["probe"];
    EXPECT_GT(probe["duration_seconds"], 0) << unit["unit"];
    EXPECT_LT(probe["duration_seconds"], seconds) << unit["unit"];
    for (const auto& [phase, value] : probe["phase_seconds"].items()) EXPECT_GE(value, 0) << phase;
    probe.erase("duration_seconds");
    probe.erase("phase_seconds");
  }
}

// Samples whose values vary from run to run are checked for range and
// dropped; the phase series dropped are returned, so that which phases took
// place can still be checked.
std::set<std::string> TakeOutTimes(std::map<std::string, double>& samples, double before, double after) {
  std::set<std::string> phases;
  EXPECT_GE(samples["nodeprobe_last_run_timestamp_seconds"], before);
  EXPECT_LE(samples["nodeprobe_last_run_timestamp_seconds"], after);
  samples.erase("nodeprobe_last_run_timestamp_seconds");
  for (auto it = samples.begin(); it != samples.end();) {
    bool duration = it->first.starts_with("nodeprobe_run_duration_seconds") ||
                    it->first.starts_with("nodeprobe_runner_probe_duration_seconds");
    bool phase = it->first.starts_with("nodeprobe_runner_probe_phase_seconds");
    if (phase) {
      EXPECT_GE(it->second, 0) << it->first;
      EXPECT_LT(it->second, after - before + 1) << it->first;
      phases.insert(it->first);
    }
    if (duration) {
      EXPECT_GT(it->second, 0) << it->first;
      EXPECT_LT(it->second, after - before + 1) << it->first;
    }
    it = duration || phase ? samples.erase(it) : std::next(it);
  }
  return phases;
}

TEST_F(MetricsHost, EveryKindOfFindingOnAHost) {
  HttpServer web;
  RefusingPort refusing;
  const std::string server = "http://probe.test:" + std::to_string(web.port());
  const std::string closed = "http://probe.test:" + std::to_string(refusing.port());
  RunningWithServer("be-ok", server + "/status/200");
  RunningWithServer("be-bad", "http://user:secret@probe.test:" + std::to_string(web.port()) + "/status/502");
  RunningWithServer("be-down", closed);
  host().AddRunningUnit("be-noconfig-runner.service");
  host().AddStoppedUnit("be-stopped-runner.service");
  const double before = Now();
  RunOutput run = RunBoth();
  EXPECT_EQ(run.exitCode(), 0);
  Exposition parsed = ParseExposition(ReadFile(MetricsFile()));
  ASSERT_EQ(parsed.error, "");
  const std::set<std::string> phases = TakeOutTimes(parsed.samples, before, Now());
  const std::map<std::string, double> expected{
      {Key("nodeprobe_build_info", {{"version", NODEPROBE_VERSION}}), 1},
      {"nodeprobe_exit_status", 0},
      {"nodeprobe_disk_report_ok", 1},
      {"nodeprobe_service_listing_ok", 1},
      {Key("nodeprobe_runner_service_running", {{"unit", "be-bad-runner.service"}}), 1},
      {Key("nodeprobe_runner_service_running", {{"unit", "be-down-runner.service"}}), 1},
      {Key("nodeprobe_runner_service_running", {{"unit", "be-noconfig-runner.service"}}), 1},
      {Key("nodeprobe_runner_service_running", {{"unit", "be-ok-runner.service"}}), 1},
      {Key("nodeprobe_runner_service_running", {{"unit", "be-stopped-runner.service"}}), 0},
      {Key("nodeprobe_runner_server_configured", {{"unit", "be-bad-runner.service"}}), 1},
      {Key("nodeprobe_runner_server_configured", {{"unit", "be-down-runner.service"}}), 1},
      {Key("nodeprobe_runner_server_configured", {{"unit", "be-noconfig-runner.service"}}), 0},
      {Key("nodeprobe_runner_server_configured", {{"unit", "be-ok-runner.service"}}), 1},
      {Key("nodeprobe_runner_server_reachable", UnitServer("be-bad-runner.service", server)), 1},
      {Key("nodeprobe_runner_server_reachable", UnitServer("be-down-runner.service", closed)), 0},
      {Key("nodeprobe_runner_server_reachable", UnitServer("be-ok-runner.service", server)), 1},
      {Key("nodeprobe_runner_server_http_status", UnitServer("be-bad-runner.service", server)), 502},
      {Key("nodeprobe_runner_server_http_status", UnitServer("be-ok-runner.service", server)), 200},
      {Key("nodeprobe_runner_probe_failure",
           {{"unit", "be-down-runner.service"}, {"server", closed}, {"reason", "connect"}, {"detail", "refused"}}),
       1},
      {Key("nodeprobe_runner_probe_requests", UnitServer("be-bad-runner.service", server)), 1},
      {Key("nodeprobe_runner_probe_requests", UnitServer("be-down-runner.service", closed)), 1},
      {Key("nodeprobe_runner_probe_requests", UnitServer("be-ok-runner.service", server)), 1},
      {Key("nodeprobe_runner_server_http_version", UnitServer("be-bad-runner.service", server)), 1.1},
      {Key("nodeprobe_runner_server_http_version", UnitServer("be-ok-runner.service", server)), 1.1},
  };
  EXPECT_EQ(parsed.samples, expected);
  // Plain http without a proxy: no tls, no proxy phase; a refused connection
  // sends no request.
  std::set<std::string> expectedPhases;
  const auto phase = [&](const char* unit, const std::string& at, const char* name) {
    std::map<std::string, std::string> labels = UnitServer(unit, at);
    labels["phase"] = name;
    expectedPhases.insert(Key("nodeprobe_runner_probe_phase_seconds", labels));
  };
  for (const char* name : {"resolve", "connect", "request"}) {
    phase("be-ok-runner.service", server, name);
    phase("be-bad-runner.service", server, name);
  }
  for (const char* name : {"resolve", "connect"}) phase("be-down-runner.service", closed, name);
  EXPECT_EQ(phases, expectedPhases);

  // The JSON report of the same run: every entry in listing order with what
  // was found, nothing that was not (systemctl show has no answer here).
  json report = Report();
  // The phases that took place, as in the metrics.
  const auto phasesOf = [&](size_t unit) {
    std::set<std::string> names;
    for (const auto& [name, seconds] : report["units"][unit]["probe"]["phase_seconds"].items()) names.insert(name);
    return names;
  };
  EXPECT_EQ(phasesOf(0), (std::set<std::string>{"resolve", "connect", "request"}));
  EXPECT_EQ(phasesOf(1), (std::set<std::string>{"resolve", "connect"}));
  TakeOutReportTimes(report, Now() - before + 1);
  char hostName[256] = {};
  gethostname(hostName, sizeof hostName - 1);
  const auto probe = [](const std::string& at, const std::string& address) {
    return json{{"server", at}, {"address", address + kProbePath}, {"requests", 1}};
  };
  json bad = probe(server, "http://user:xxxxx@probe.test:" + std::to_string(web.port()) + "/status/502");
  bad.update({{"reachable", true}, {"http_status", 502}, {"http_version", 1.1}});
  json down = probe(closed, closed);
  down.update({{"reachable", false}, {"reason", "connect"}, {"detail", "refused"}});
  json ok = probe(server, server + "/status/200");
  ok.update({{"reachable", true}, {"http_status", 200}, {"http_version", 1.1}});
  const json expectedReport = {
      {"schema_version", 1},
      {"version", NODEPROBE_VERSION},
      {"host", hostName},
      {"exit_status", 0},
      {"disk", {{"ok", true}}},
      {"listing", {{"ok", true}, {"no_runner_units", false}}},
      {"units",
       {
           {{"unit", "be-bad-runner.service"}, {"status", "running"}, {"configured", true}, {"probe", bad}},
           {{"unit", "be-down-runner.service"}, {"status", "running"}, {"configured", true}, {"probe", down}},
           {{"unit", "be-noconfig-runner.service"}, {"status", "running"}, {"configured", false}},
           {{"unit", "be-ok-runner.service"}, {"status", "running"}, {"configured", true}, {"probe", ok}},
           {{"unit", "be-stopped-runner.service"}, {"status", "not-running"}},
       }},
  };
  EXPECT_EQ(report, expectedReport) << report.dump(2);
}

// Credentials in every form the masking knows, wherever they stand in the
// joined url lines and whatever blanks or tabs they hold: the hint shows each
// masked and the rest exactly, and no secret reaches the report, the metrics
// file or standard error.
TEST_F(MetricsHost, NoSecretInTheReportMetricsOrStandardError) {
  RefusingPort refusing;
  const std::string at = "probe.test:" + std::to_string(refusing.port());
  struct Case {
    std::string runner, config, shown;
  };
  const std::vector<Case> cases = {
      {"be-a", "url: http://" + at + "\nmirror_url: http://user:S3cr3t@" + at + "\n", "http://probe.test:xxxxx@" + at},
      {"be-b", "url: http://" + at + "\nmirror_url: http://T0ken@" + at + "\n", "http://probe.test:xxxxx@" + at},
      {"be-c", "url: http:/user:S3cr3t@" + at + "\n", "http:/user:xxxxx@" + at},
      {"be-d", "url: http:\\\\user:S3cr3t@" + at + "\n", "http:\\\\user:xxxxx@" + at},
      {"be-e", "url: http://user:pa://S3cr3t@" + at + "\n", "http://user:xxxxx@" + at},
      {"be-f", "url: http://T0ken:@" + at + "\n", "http://xxxxx:@" + at},
      {"be-g", "url: http://user:S3cr3t\t@" + at + "\n", "http://user:xxxxx@" + at},
      {"be-h", "url: http://user:S3c r3t S3cr3t@" + at + "\n", "http://user:xxxxx@" + at},
      {"be-i", "url: http://T0ken\t@" + at + "\n", "http://xxxxx@" + at},
      {"be-j", "url: http://T0ken x@" + at + "\n", "http://xxxxx@" + at},
  };
  std::string network;
  for (const Case& c : cases) {
    host().AddRunningUnit(c.runner + "-runner.service");
    host().WriteRunnerConfig(c.runner + "-runner", c.config);
    network += Active(c.runner + "-runner.service") + NetworkHint(c.shown + kProbePath);
  }
  RunOutput run = RunBoth();
  EXPECT_EQ(run.out, kHead + network + kClosing);
  const std::string metrics = ReadFile(MetricsFile());
  EXPECT_NE(metrics.find("nodeprobe_runner_server_reachable"), std::string::npos) << metrics;
  // The report shows each address as the hint line does.
  const json report = Report();
  ASSERT_EQ(report["units"].size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(report["units"][i]["probe"]["address"], cases[i].shown + kProbePath) << cases[i].runner;
  }
  for (const std::string& output : {run.out, run.err, metrics, ReadFile(ReportFile())}) {
    EXPECT_EQ(output.find("S3cr3t"), std::string::npos) << output;
    EXPECT_EQ(output.find("T0ken"), std::string::npos) << output;
  }
}

TEST_F(MetricsHost, FailedStepsAreZero) {
  struct Case {
    const char* name;
    std::function<void(PrivateHost&)> arrange;
    double listingOk;
  };
  const Case kCases[] = {
      {"disk", [](PrivateHost& h) { h.AddFixedProgram("df", "", "df: broken\n", 1); }, 1},
      {"listing", [](PrivateHost& h) { h.RemoveUnitDirectory(); }, 0},
  };
  for (const Case& c : kCases) {
    c.arrange(host());
    RunOutput run = RunBoth();
    EXPECT_EQ(run.exitCode(), 1) << c.name;
    std::map<std::string, double> samples = ParseExposition(ReadFile(MetricsFile())).samples;
    EXPECT_EQ(samples["nodeprobe_exit_status"], 1) << c.name;
    EXPECT_EQ(samples["nodeprobe_disk_report_ok"], c.name == std::string("disk") ? 0 : 1) << c.name;
    EXPECT_EQ(samples["nodeprobe_service_listing_ok"], c.listingOk) << c.name;
    const json report = Report();
    EXPECT_EQ(report["exit_status"], 1) << c.name;
    const json& failed = report[c.name == std::string("disk") ? "disk" : "listing"];
    EXPECT_EQ(failed["ok"], false) << c.name;
    EXPECT_TRUE(failed["error"].get<std::string>().starts_with("exit status ")) << failed;
    host().AddFixedProgram("df", PrivateHost::DiskReport(), "", 0);
  }
}

// What `systemctl show` answers for a unit, as the fake systemctl prints it.
std::string ShowText(const std::string& load, const std::string& active, const std::string& sub, int restarts,
                     const std::string& since) {
  return "LoadState=" + load + "\nActiveState=" + active + "\nSubState=" + sub +
         "\nNRestarts=" + std::to_string(restarts) + "\nActiveEnterTimestamp=" + since + "\n";
}

double StateValue(const std::map<std::string, double>& samples, const std::string& unit, const std::string& state) {
  auto found = samples.find(Key("nodeprobe_runner_service_state", {{"unit", unit}, {"state", state}}));
  return found == samples.end() ? -1 : found->second;
}

// A failed df ends the report as nodeprobe's does, yet the units are still
// checked and probed behind it, without a line printed, and their series
// are written.
TEST_F(MetricsHost, FailedDiskReportStillChecksTheUnits) {
  HttpServer web;
  const std::string server = "http://probe.test:" + std::to_string(web.port());
  host().AddFixedProgram("df", "", "df: /mnt/dead: Transport endpoint is not connected\n", 1);
  host().AddStoppedUnit("be-stopped-runner.service");
  host().SetUnitProperties("be-stopped-runner.service", ShowText("loaded", "failed", "failed", 2, "@1765000000"));
  RunningWithServer("be-ok", server + "/status/200");
  RunOutput run = RunBoth();
  EXPECT_EQ(run.exitCode(), 1);
  EXPECT_EQ(run.out,
            "[INFO] prepare to check disk \n"
            "check disk  err exit status 1 df: /mnt/dead: Transport endpoint is not connected\n \n");
  std::map<std::string, double> samples = ParseExposition(ReadFile(MetricsFile())).samples;
  EXPECT_EQ(samples["nodeprobe_exit_status"], 1);
  EXPECT_EQ(samples["nodeprobe_disk_report_ok"], 0);
  EXPECT_EQ(samples["nodeprobe_service_listing_ok"], 1);
  EXPECT_EQ(samples[Key("nodeprobe_runner_service_running", {{"unit", "be-stopped-runner.service"}})], 0);
  EXPECT_EQ(StateValue(samples, "be-stopped-runner.service", "failed"), 1);
  EXPECT_EQ(samples[Key("nodeprobe_runner_service_restarts_total", {{"unit", "be-stopped-runner.service"}})], 2);
  EXPECT_EQ(samples[Key("nodeprobe_runner_service_running", {{"unit", "be-ok-runner.service"}})], 1);
  EXPECT_EQ(samples[Key("nodeprobe_runner_server_http_status", UnitServer("be-ok-runner.service", server))], 200);
  EXPECT_EQ(host().SystemctlCalls(), (std::vector<std::string>{"be-ok-runner.service", "be-stopped-runner.service"}));
  const json report = Report();
  EXPECT_EQ(report["disk"],
            json({{"ok", false}, {"error", "exit status 1: df: /mnt/dead: Transport endpoint is not connected"}}));
  EXPECT_EQ(report["listing"], json({{"ok", true}, {"no_runner_units", false}}));
  ASSERT_EQ(report["units"].size(), 2u);
  EXPECT_EQ(report["units"][0]["probe"]["http_status"], 200);
  EXPECT_EQ(report["units"][1], json({{"unit", "be-stopped-runner.service"},
                                      {"status", "not-running"},
                                      {"state", "failed"},
                                      {"restarts", 2},
                                      {"active_since", "2025-12-06T05:46:40Z"}}));
}

RunOutput CheckReport(const std::string& report, const std::vector<std::string>& arguments);

// Entries that are no stopped services: a drop-in directory beside its unit,
// a unit that is active with its process exited, and a running runner whose
// configuration file is gone. One systemctl show asks for every listed entry;
// check_nodeprobe's local check gives the drop-in directory no service.
TEST_F(MetricsHost, EntriesThatAreNoStoppedServices) {
  host().AddRunningUnit("runner-be-x.service");
  host().SetUnitProperties("runner-be-x.service", ShowText("loaded", "active", "running", 4, "@1765000000"));
  host().AddUnitDirectory("runner-be-x.service.d");
  host().SetUnitProperties("runner-be-x.service.d", ShowText("not-found", "inactive", "dead", 0, ""));
  host().AddUnit("-runner-once.service");
  host().SetUnitStatus("-runner-once.service",
                       "* -runner-once.service - one shot\n     Active: active (exited) since Mon 2025-12-01\n", 0);
  host().SetUnitProperties("-runner-once.service", ShowText("loaded", "active", "exited", 0, "@1764547200"));
  RunBoth();
  std::map<std::string, double> samples = ParseExposition(ReadFile(MetricsFile())).samples;
  EXPECT_EQ(StateValue(samples, "runner-be-x.service.d", "not-found"), 1);
  EXPECT_EQ(StateValue(samples, "runner-be-x.service.d", "inactive"), 0);
  EXPECT_EQ(samples.count(Key("nodeprobe_runner_service_running", {{"unit", "runner-be-x.service.d"}})), 0u);
  EXPECT_EQ(samples.count(Key("nodeprobe_runner_service_restarts_total", {{"unit", "runner-be-x.service.d"}})), 0u);
  EXPECT_EQ(samples.count(
                Key("nodeprobe_runner_service_active_since_timestamp_seconds", {{"unit", "runner-be-x.service.d"}})),
            0u);
  EXPECT_EQ(StateValue(samples, "-runner-once.service", "exited"), 1);
  EXPECT_EQ(StateValue(samples, "-runner-once.service", "running"), 0);
  EXPECT_EQ(samples[Key("nodeprobe_runner_service_running", {{"unit", "-runner-once.service"}})], 0);
  EXPECT_EQ(StateValue(samples, "runner-be-x.service", "running"), 1);
  EXPECT_EQ(samples[Key("nodeprobe_runner_service_restarts_total", {{"unit", "runner-be-x.service"}})], 4);
  EXPECT_EQ(samples[Key("nodeprobe_runner_service_active_since_timestamp_seconds", {{"unit", "runner-be-x.service"}})],
            1765000000);
  // runner-be-x has no configuration file: it was not probed, and says so.
  EXPECT_EQ(samples[Key("nodeprobe_runner_server_configured", {{"unit", "runner-be-x.service"}})], 0);
  const json expectedUnits = {
      {{"unit", "-runner-once.service"},
       {"status", "unknown"},
       {"state", "exited"},
       {"restarts", 0},
       {"active_since", "2025-12-01T00:00:00Z"}},
      {{"unit", "runner-be-x.service"},
       {"status", "running"},
       {"state", "running"},
       {"restarts", 4},
       {"active_since", "2025-12-06T05:46:40Z"},
       {"configured", false}},
      {{"unit", "runner-be-x.service.d"}, {"status", "not-running"}, {"state", "not-found"}},
  };
  EXPECT_EQ(Report()["units"], expectedUnits) << Report().dump(2);
  const std::string query = "--timestamp=unix -p LoadState,ActiveState,SubState,NRestarts,ActiveEnterTimestamp ";
  EXPECT_EQ(host().SystemctlShowCalls(),
            (std::vector<std::string>{query + "-- -runner-once.service runner-be-x.service runner-be-x.service.d"}));

  RunOutput checkmk = CheckReport(ReportFile(), {"--format", "checkmk"});
  EXPECT_EQ(checkmk.exitCode(), 1) << checkmk.Describe();
  EXPECT_NE(checkmk.out.find("\n0 \"nodeprobe runner-be-x.service\" restarts=4 running"), std::string::npos)
      << checkmk.out;
  EXPECT_NE(checkmk.out.find("\n1 \"nodeprobe -runner-once.service\" "), std::string::npos) << checkmk.out;
  EXPECT_EQ(checkmk.out.find("service.d"), std::string::npos) << checkmk.out;
  EXPECT_NE(checkmk.out.find("|runners_not_found=1|"), std::string::npos) << checkmk.out;
}

// A name that makes the show for all fail: each entry is then asked alone,
// and only that one goes without its state series.
TEST_F(MetricsHost, RefusedNameInTheShowForAll) {
  host().AddRunningUnit("a-runner.service");
  host().SetUnitProperties("a-runner.service", ShowText("loaded", "active", "running", 1, "@1765000000"));
  host().AddStoppedUnit("b-runner.service");  // no answer of systemctl show
  host().AddStoppedUnit("-c-runner.service");
  host().SetUnitProperties("-c-runner.service", ShowText("loaded", "failed", "failed", 3, "@1764547200"));
  RunBoth();
  std::map<std::string, double> samples = ParseExposition(ReadFile(MetricsFile())).samples;
  EXPECT_EQ(StateValue(samples, "a-runner.service", "running"), 1);
  EXPECT_EQ(samples[Key("nodeprobe_runner_service_restarts_total", {{"unit", "a-runner.service"}})], 1);
  EXPECT_EQ(StateValue(samples, "-c-runner.service", "failed"), 1);
  EXPECT_EQ(samples[Key("nodeprobe_runner_service_restarts_total", {{"unit", "-c-runner.service"}})], 3);
  EXPECT_EQ(StateValue(samples, "b-runner.service", "inactive"), -1);
  EXPECT_EQ(samples[Key("nodeprobe_runner_service_running", {{"unit", "b-runner.service"}})], 0);
  const std::string query = "--timestamp=unix -p LoadState,ActiveState,SubState,NRestarts,ActiveEnterTimestamp ";
  EXPECT_EQ(host().SystemctlShowCalls(),
            (std::vector<std::string>{query + "-- -c-runner.service a-runner.service b-runner.service",
                                      query + "-- -c-runner.service", query + "a-runner.service",
                                      query + "b-runner.service"}));
}

// Runners whose one server accepts and never answers are probed at the same
// time, yet the report is nodeprobe's, byte for byte and in the same order:
// each hint after its own runner's line, the healthy runners between them,
// the stopped one in its place. The https runners' probes start together and
// share the trusted roots, read once by whichever needs them first. Both
// builds have probe phases of a second or two.
TEST_F(MetricsHost, ConcurrentProbesKeepTheReportsOrder) {
  TestPki pki;
  SilentListener silent;
  HttpServer web;
  HttpServer tls(HttpServer::Options{pki.serverCert(), pki.serverKey(), 200});
  const std::string hanging = "http://probe.test:" + std::to_string(silent.port());
  const std::string healthy = "http://probe.test:" + std::to_string(web.port());
  const std::string secure = "https://probe.test:" + std::to_string(tls.port());
  for (const char* runner : {"be-1", "be-2", "be-3"}) RunningWithServer(runner, hanging);
  RunningWithServer("be-4", healthy + "/status/200");
  host().AddStoppedUnit("be-5-runner.service");
  for (const char* runner : {"be-6", "be-7", "be-8"}) RunningWithServer(runner, hanging);
  for (const char* runner : {"be-t1", "be-t2", "be-t3", "be-t4"}) RunningWithServer(runner, secure);
  const std::vector<std::string> environment{"SSL_CERT_FILE=" + pki.caFile()};
  RunOutput plain = host().RunWithShortLimits(environment);
  RunOutput metrics = host().RunMetricsWithShortLimits(Outputs(), environment);
  EXPECT_EQ(metrics.out, plain.out);
  EXPECT_EQ(metrics.exitCode(), 0) << metrics.Describe() << "\n" << metrics.err;
  const std::string hint = NetworkHint(hanging + kProbePath);
  std::string expected = kHead;
  for (const char* unit : {"be-1-runner.service", "be-2-runner.service", "be-3-runner.service"}) {
    expected += Active(unit) + hint;
  }
  expected += Active("be-4-runner.service") + NotRunning("be-5-runner.service");
  for (const char* unit : {"be-6-runner.service", "be-7-runner.service", "be-8-runner.service"}) {
    expected += Active(unit) + hint;
  }
  for (const char* unit :
       {"be-t1-runner.service", "be-t2-runner.service", "be-t3-runner.service", "be-t4-runner.service"}) {
    expected += Active(unit);
  }
  EXPECT_EQ(plain.out, expected + kClosing);
  std::map<std::string, double> samples = ParseExposition(ReadFile(MetricsFile())).samples;
  for (const char* unit : {"be-1-runner.service", "be-3-runner.service", "be-8-runner.service"}) {
    EXPECT_EQ(samples[Key("nodeprobe_runner_probe_failure",
                          {{"unit", unit}, {"server", hanging}, {"reason", "timeout"}, {"detail", "headers"}})],
              1)
        << unit;
    EXPECT_GE(samples[Key("nodeprobe_runner_probe_duration_seconds", UnitServer(unit, hanging))],
              kShortProbeLimitSeconds)
        << unit;
  }
  EXPECT_EQ(samples[Key("nodeprobe_runner_server_http_status", UnitServer("be-4-runner.service", healthy))], 200);
  for (const char* unit : {"be-t1-runner.service", "be-t4-runner.service"}) {
    EXPECT_EQ(samples[Key("nodeprobe_runner_server_http_status", UnitServer(unit, secure))], 200) << unit;
  }
  // The JSON report files each probe under its own runner, in listing order.
  EXPECT_EQ(ReportSchemaProblems(ReportFile()), "");
  const json report = Report();
  std::vector<std::string> shown;
  for (const json& unit : report["units"]) {
    const std::string name = unit["unit"];
    const json probe = unit.value("probe", json::object());
    shown.push_back(name + " " + probe.value("reason", "") + probe.value("detail", "") + " " +
                    std::to_string(probe.value("http_status", 0)));
  }
  std::vector<std::string> expectedUnits;
  for (const char* unit : {"be-1", "be-2", "be-3"})
    expectedUnits.push_back(unit + std::string("-runner.service timeoutheaders 0"));
  expectedUnits.push_back("be-4-runner.service  200");
  expectedUnits.push_back("be-5-runner.service  0");
  for (const char* unit : {"be-6", "be-7", "be-8"})
    expectedUnits.push_back(unit + std::string("-runner.service timeoutheaders 0"));
  for (const char* unit : {"be-t1", "be-t2", "be-t3", "be-t4"})
    expectedUnits.push_back(unit + std::string("-runner.service  200"));
  EXPECT_EQ(shown, expectedUnits);
}

// A run stopped from outside, here killed so that nothing can be written
// on the way out, has written every line up to the first runner whose probe
// had not ended; the lines after it were held back, in order.
TEST_F(MetricsHost, StoppedRunHasWrittenEverythingBeforeTheUnfinishedProbe) {
  SilentListener silent;
  HttpServer web;
  const std::string healthy = "http://probe.test:" + std::to_string(web.port());
  RunningWithServer("be-1", healthy + "/status/200");
  RunningWithServer("be-2", "http://probe.test:" + std::to_string(silent.port()));
  RunningWithServer("be-3", healthy + "/status/200");
  host().AddStoppedUnit("be-4-runner.service");
  RunOptions options;
  options.limit = std::chrono::seconds(8);  // be-2's probe waits 30 s for an answer
  RunOutput run = host().RunMetrics({"--textfile-dir", textfileDir_}, {}, options);
  EXPECT_TRUE(run.timedOut) << run.Describe();
  EXPECT_EQ(run.out, kHead + Active("be-1-runner.service") + Active("be-2-runner.service"));
}

// What the probe tells besides reachability: the class and detail of a
// failure, the final status, and the certificate's facts, also of one that
// failed its check.
TEST_F(MetricsHost, ProbeDetails) {
  TestPki pki;
  // Names outside the hosts file get "no such name", whatever the host's own
  // name servers would say.
  NameServer names(NameServer::Options{"dns.test"});
  HttpServer web;
  HttpServer tls(HttpServer::Options{pki.serverCert(), pki.serverKey(), 200});
  const std::string expiredLeaf = pki.MakeExpiredLeaf("expired", {"DNS:probe.test"});
  HttpServer expired(HttpServer::Options{expiredLeaf + ".pem", expiredLeaf + ".key", 200});
  const std::string expiredServer = "https://probe.test:" + std::to_string(expired.port());
  HttpServer refusingProxy(HttpServer::Options{"", "", 403});
  ScriptedServer notHttp("SSH-2.0-OpenSSH_9.2\r\n");
  const std::string port = std::to_string(web.port());
  const std::string tlsServer = "https://probe.test:" + std::to_string(tls.port());
  RefusingPort refusing;
  const std::string closed = "http://probe.test:" + std::to_string(refusing.port());
  const std::string nowhere = "http://nowhere.invalid:" + port;
  const std::string garbage = "http://probe.test:" + std::to_string(notHttp.port());
  RunningWithServer("be-200", "http://probe.test:" + port + "/status/200");
  RunningWithServer("be-502", "http://probe.test:" + port + "/status/502");
  RunningWithServer("be-tls", tlsServer);
  RunningWithServer("be-tls-expired", expiredServer);
  RunningWithServer("be-connect", closed);
  RunningWithServer("be-resolve", nowhere);
  RunningWithServer("be-protocol", garbage);
  RunningWithServer("be-redirects", "http://probe.test:" + port + "/redirect/10/301");
  RunningWithServer("be-address", "httpx");
  // Trusted through SSL_CERT_FILE: the one https server that fails does so
  // through its proxy.
  RunningWithServer("be-proxy", "https://proxy.test:" + std::to_string(tls.port()));
  RunBoth({"SSL_CERT_FILE=" + pki.caFile(), "https_proxy=http://127.0.0.1:" + std::to_string(refusingProxy.port()),
           "NO_PROXY=probe.test"});
  std::map<std::string, double> samples = ParseExposition(ReadFile(MetricsFile())).samples;
  const std::string web200 = "http://probe.test:" + port;
  EXPECT_EQ(samples[Key("nodeprobe_runner_server_http_status", UnitServer("be-200-runner.service", web200))], 200);
  EXPECT_EQ(samples[Key("nodeprobe_runner_server_http_status", UnitServer("be-502-runner.service", web200))], 502);
  EXPECT_EQ(samples[Key("nodeprobe_runner_server_http_status", UnitServer("be-tls-runner.service", tlsServer))], 200);
  EXPECT_EQ(samples[Key("nodeprobe_runner_server_certificate_expiry_timestamp_seconds",
                        UnitServer("be-tls-runner.service", tlsServer))],
            static_cast<double>(std::min(NotAfter(pki.serverCert()), NotAfter(pki.caFile()))));
  EXPECT_EQ(
      samples[Key("nodeprobe_runner_server_certificate_verified", UnitServer("be-tls-runner.service", tlsServer))], 1);
  // An expired leaf: its expiry, not verified, and which certificate it is.
  const auto expiredAt = UnitServer("be-tls-expired-runner.service", expiredServer);
  EXPECT_EQ(samples[Key("nodeprobe_runner_server_certificate_expiry_timestamp_seconds", expiredAt)],
            static_cast<double>(NotAfter(expiredLeaf + ".pem")));
  EXPECT_EQ(samples[Key("nodeprobe_runner_server_certificate_verified", expiredAt)], 0);
  std::map<std::string, std::string> leaf = expiredAt;
  leaf.insert(
      {{"subject", "CN=expired"}, {"issuer", "CN=nodeprobe test root"}, {"serial", Serial(expiredLeaf + ".pem")}});
  EXPECT_EQ(samples[Key("nodeprobe_runner_server_certificate_info", leaf)], 1);
  struct Failure {
    std::string runner, reason, detail, server;
  };
  // The same facts in the JSON report: the certificates of both https
  // servers, each failure's reason and detail.
  const json report = Report();
  std::map<std::string, json> units;
  for (const json& unit : report["units"]) units[unit["unit"]] = unit.value("probe", json::object());
  const json& tlsProbe = units["be-tls-runner.service"];
  EXPECT_EQ(tlsProbe["reachable"], true);
  EXPECT_EQ(tlsProbe["certificate"]["verified"], true);
  EXPECT_TRUE(tlsProbe["certificate"]["expires_at"].is_string()) << tlsProbe;
  EXPECT_EQ(units["be-tls-expired-runner.service"]["certificate"],
            json({{"expires_at", ReportTime(NotAfter(expiredLeaf + ".pem"))},
                  {"verified", false},
                  {"subject", "CN=expired"},
                  {"issuer", "CN=nodeprobe test root"},
                  {"serial", Serial(expiredLeaf + ".pem")}}));
  EXPECT_EQ(units["be-address-runner.service"]["server"], "unparsable");
  for (const Failure& f : std::vector<Failure>{
           {"connect", "connect", "refused", closed},
           {"resolve", "resolve", "no-such-name", nowhere},
           {"protocol", "protocol", "malformed", garbage},
           {"redirects", "redirects", "too-many", web200},
           {"address", "address", "scheme", "unparsable"},
           {"proxy", "proxy", "proxy-status", "https://proxy.test:" + std::to_string(tls.port())},
           {"tls-expired", "tls", "certificate-expired", expiredServer},
       }) {
    const std::string unit = "be-" + f.runner + "-runner.service";
    EXPECT_EQ(samples[Key("nodeprobe_runner_probe_failure",
                          {{"unit", unit}, {"server", f.server}, {"reason", f.reason}, {"detail", f.detail}})],
              1)
        << unit;
    EXPECT_EQ(units[unit]["reason"], f.reason) << unit;
    EXPECT_EQ(units[unit]["detail"], f.detail) << unit;
    EXPECT_EQ(units[unit]["reachable"], false) << unit;
  }
}

// Unit names are outside input: quotes, backslashes, a carriage return and a
// byte that is not UTF-8 come out so that promtool and node_exporter read
// the file, and the samples node_exporter serves are the file's.
TEST_F(MetricsHost, NodeExporterServesTheFile) {
  for (const char* program : {kNodeExporter, kPromtool}) {
    if (access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
  }
  const std::string odd = "q\"uote\\back\rslash-runner.service";
  host().AddStoppedUnit(odd);
  host().AddStoppedUnit("\xff-runner.service");
  host().AddRunningUnit("plain-runner.service");
  RunBoth();
  const std::string text = ReadFile(MetricsFile());
  Exposition file = ParseExposition(text);
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(file.samples.count(Key("nodeprobe_runner_service_running", {{"unit", odd}})), 1u) << text;
  EXPECT_EQ(file.samples.count(Key("nodeprobe_runner_service_running", {{"unit", "\xEF\xBF\xBD-runner.service"}})), 1u)
      << text;
  std::set<std::string> reported;
  const json report = Report();
  for (const json& unit : report["units"]) reported.insert(unit["unit"]);
  EXPECT_EQ(reported, (std::set<std::string>{odd, "\xEF\xBF\xBD-runner.service", "plain-runner.service"}));

  TempDir scratch;
  EXPECT_EQ(RunToCompletion({"/bin/sh", "-c", std::string(kPromtool) + " check metrics < \"$0\"", MetricsFile()},
                            scratch.File("promtool.log")),
            0)
      << ReadFile(scratch.File("promtool.log"));

  // Started until it listens itself on its port, which a test running beside
  // this one may have taken first.
  LoopbackDaemon exporter([&](int port, const TempDir&) {
    return std::vector<std::string>{kNodeExporter, "--collector.disable-defaults", "--collector.textfile",
                                    "--collector.textfile.directory=" + textfileDir_,
                                    "--web.listen-address=127.0.0.1:" + std::to_string(port)};
  });
  const int port = exporter.port();
  ASSERT_EQ(RunToCompletion({"/usr/bin/curl", "--noproxy", "*", "-sSf", "-o", scratch.File("scrape"),
                             "http://127.0.0.1:" + std::to_string(port) + "/metrics"},
                            scratch.File("curl.log")),
            0)
      << ReadFile(scratch.File("curl.log"));
  Exposition scraped = ParseExposition(ReadFile(scratch.File("scrape")));
  ASSERT_EQ(scraped.error, "");
  EXPECT_EQ(scraped.samples["node_textfile_scrape_error"], 0) << ReadFile(exporter.dir().File("log"));
  std::erase_if(scraped.samples, [](const auto& sample) { return !sample.first.starts_with("nodeprobe_"); });
  EXPECT_EQ(scraped.samples, file.samples);
}

// Which of the two files a write test breaks, and where each goes then.
struct BrokenFile {
  const char* name;
  bool report;  // the JSON report's directory is the broken one, else the metrics'
};
constexpr BrokenFile kBrokenFiles[] = {{"nodeprobe.prom", false}, {"report.json", true}};

// A directory that cannot be written, for either file: status 2 with the
// reason naming that file, the old file as it was, no temporary file, the
// other file written all the same, and the whole report.
TEST_F(MetricsHost, UnwritableDirectoryKeepsTheOldFile) {
  host().AddStoppedUnit("a-runner.service");
  const std::string expectedReport = host().Run().out;
  struct Case {
    const char* name;
    const char* mountOptions;  // of a tmpfs over the directory; nullptr: it is missing
    bool readOnly;
    const char* reason;
  };
  const Case kCases[] = {
      {"read_only", "size=64k", true, "read-only file system"},
      {"full", "size=8k", false, "no space left on device"},  // a page for each old file
      {"missing", nullptr, false, "no such file or directory"},
  };
  const std::string oldMetrics = "# the old file\nnodeprobe_exit_status 0\n", oldReport = "{\"old\": true}\n";
  for (const Case& c : kCases) {
    const std::string dir = host().dir() + "/" + c.name;
    if (c.mountOptions != nullptr) {
      std::filesystem::create_directory(dir);
      ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, c.mountOptions), 0) << c.name;
      WriteFile(dir + "/nodeprobe.prom", oldMetrics);
      WriteFile(dir + "/report.json", oldReport);
      if (c.readOnly) {
        ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
      }
    }
    for (const BrokenFile& broken : kBrokenFiles) {
      const std::string what = std::string(c.name) + " " + broken.name;
      std::filesystem::remove(MetricsFile());
      std::filesystem::remove(ReportFile());
      RunOutput run = host().RunMetrics({"--textfile-dir", broken.report ? textfileDir_ : dir, "--report-file",
                                         (broken.report ? dir : stateDir_) + "/report.json"});
      EXPECT_EQ(run.exitCode(), 2) << what << ": " << run.Describe();
      EXPECT_EQ(run.out, expectedReport) << what;
      EXPECT_TRUE(run.err.starts_with("nodeprobe-metrics: " + dir + "/" + broken.name + " was not written: "))
          << run.err;
      EXPECT_TRUE(run.err.ends_with(std::string(": ") + c.reason + "\n")) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      if (broken.report) {
        EXPECT_NE(ReadFile(MetricsFile()).find("nodeprobe_exit_status 0\n"), std::string::npos) << what;
      } else {
        EXPECT_EQ(ReportSchemaProblems(ReportFile()), "") << what;
      }
      if (c.mountOptions != nullptr) {
        EXPECT_EQ(ReadFile(dir + "/nodeprobe.prom"), oldMetrics) << what;
        EXPECT_EQ(ReadFile(dir + "/report.json"), oldReport) << what;
        EXPECT_EQ(DirectoryEntries(dir), (std::set<std::string>{"nodeprobe.prom", "report.json"})) << what;
      }
    }
    if (c.mountOptions != nullptr) umount2(dir.c_str(), MNT_DETACH);
  }
}

// The temporary files of a killed run, the metrics' and the JSON report's,
// are removed by the next run once they are older than any run can last; a
// fresh one (a run writing now) and foreign files stay.
TEST_F(MetricsHost, OldLeftoversOfAKilledRunAreRemoved) {
  host().AddStoppedUnit("a-runner.service");
  const auto twoHoursAgo = std::chrono::system_clock::now() - std::chrono::hours(2);
  for (const auto& [dir, name] :
       {std::pair(textfileDir_, std::string("nodeprobe.prom")), std::pair(stateDir_, std::string("report.json"))}) {
    for (const std::string& file :
         {"." + name + ".Xy12Zw", "." + name + ".Ab34Cd", std::string(".other.prom.Xy12Zw")}) {
      WriteFile(dir + "/" + file, "# written by a killed run\n");
      if (file.find("Ab34Cd") != std::string::npos) continue;
      std::filesystem::last_write_time(dir + "/" + file, std::filesystem::file_time_type::clock::from_sys(twoHoursAgo));
    }
  }
  RunBoth();
  EXPECT_EQ(DirectoryEntries(textfileDir_),
            (std::set<std::string>{"nodeprobe.prom", ".nodeprobe.prom.Ab34Cd", ".other.prom.Xy12Zw"}));
  EXPECT_EQ(DirectoryEntries(stateDir_),
            (std::set<std::string>{"report.json", ".report.json.Ab34Cd", ".other.prom.Xy12Zw"}));
}

// A directory of either file that is a symbolic link is refused: status 2
// with the reason, nothing written where the link points, and the other
// file written.
TEST_F(MetricsHost, SymbolicLinkDirectoryIsRefused) {
  host().AddStoppedUnit("a-runner.service");
  const std::string expectedReport = host().Run().out;
  const std::string real = host().dir() + "/elsewhere";
  const std::string link = host().dir() + "/linked";
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, link);
  for (const BrokenFile& broken : kBrokenFiles) {
    WriteFile(real + "/" + broken.name, "# the old file\n");
    std::filesystem::remove(MetricsFile());
    std::filesystem::remove(ReportFile());
    RunOutput run = host().RunMetrics({"--textfile-dir", broken.report ? textfileDir_ : link, "--report-file",
                                       (broken.report ? link : stateDir_) + "/report.json"});
    EXPECT_EQ(run.exitCode(), 2) << run.Describe();
    EXPECT_EQ(run.out, expectedReport);
    EXPECT_EQ(run.err, "nodeprobe-metrics: " + link + "/" + broken.name + " was not written: refusing the directory " +
                           link + ": it is a symbolic link\n");
    EXPECT_EQ(ReadFile(real + "/" + broken.name), "# the old file\n");
    EXPECT_EQ(DirectoryEntries(real), std::set<std::string>{broken.name});
    EXPECT_TRUE(std::filesystem::exists(broken.report ? MetricsFile() : ReportFile())) << broken.name;
    std::filesystem::remove(real + "/" + broken.name);
  }
}

// A report file that node_exporter would read as metrics, the metrics file
// however it is spelt or another .prom file beside it, is refused before
// anything runs: status 2, both paths named, the metrics file kept.
TEST_F(MetricsHost, ReportFileThatNodeExporterWouldReadIsRefused) {
  host().AddStoppedUnit("a-runner.service");
  const std::string linked = host().dir() + "/linked";
  std::filesystem::create_directory_symlink(textfileDir_, linked);
  const std::string old = "# the old file\nnodeprobe_exit_status 0\n";
  struct Case {
    std::string report, why;
  };
  const std::string sameFile = " is the metrics file " + MetricsFile() + ", which the report would replace";
  const Case cases[] = {
      {MetricsFile(), sameFile},
      {textfileDir_ + "/../textfile/nodeprobe.prom", sameFile},
      {textfileDir_ + "/./nodeprobe.prom", sameFile},
      {linked + "/nodeprobe.prom", sameFile},
      {linked + "/report.prom", " is in the directory of the metrics file " + MetricsFile() +
                                    ", whose .prom files node_exporter reads as metrics"},
  };
  for (const Case& c : cases) {
    WriteFile(MetricsFile(), old);
    RunOutput run = host().RunMetrics({"--textfile-dir", textfileDir_, "--report-file", c.report});
    EXPECT_EQ(run.exitCode(), 2) << c.report << ": " << run.Describe();
    EXPECT_EQ(run.err, "nodeprobe-metrics: --report-file " + c.report + c.why + " (see --help)\n");
    EXPECT_EQ(run.out, "") << c.report;
    EXPECT_EQ(ReadFile(MetricsFile()), old) << c.report;
    EXPECT_EQ(DirectoryEntries(textfileDir_), std::set<std::string>{"nodeprobe.prom"}) << c.report;
  }
  EXPECT_TRUE(host().SystemctlCalls().empty()) << "no check runs for these";
  // A report beside the metrics that node_exporter does not read is written.
  RunOutput beside =
      host().RunMetrics({"--textfile-dir", textfileDir_, "--report-file", textfileDir_ + "/report.json"});
  EXPECT_EQ(beside.exitCode(), 0) << beside.err;
  EXPECT_EQ(ReportSchemaProblems(textfileDir_ + "/report.json"), "");
  EXPECT_NE(ReadFile(MetricsFile()), old);
}

// With --textfile-dir-optional, a textfile directory with nothing at its
// path (a host without node_exporter) is no failure: the report, the JSON
// report and the report's exit status as ever, no metrics file, and a line
// on standard error that says why. A directory that is there is written to
// as without the option, and anything else in its place still fails.
TEST_F(MetricsHost, TextfileDirectoryMayBeAbsent) {
  host().AddStoppedUnit("a-runner.service");
  const std::string expectedReport = host().Run().out;
  const std::string absent = host().dir() + "/no-exporter/node-exporter";
  const std::string file = host().dir() + "/a-file";
  const std::string dangling = host().dir() + "/dangling";
  WriteFile(file, "x\n");
  std::filesystem::create_symlink(host().dir() + "/nowhere", dangling);
  struct Case {
    std::string directory;
    int exitCode;
    std::string err;
  };
  const Case kCases[] = {
      {absent, 0, "nodeprobe-metrics: no metrics file was written: the directory " + absent + " does not exist\n"},
      {textfileDir_, 0, ""},
      {file, 2,
       "nodeprobe-metrics: " + file + "/nodeprobe.prom was not written: cannot open the directory " + file +
           ": not a directory\n"},
      {dangling, 2,
       "nodeprobe-metrics: " + dangling + "/nodeprobe.prom was not written: refusing the directory " + dangling +
           ": it is a symbolic link\n"},
  };
  for (const Case& c : kCases) {
    std::filesystem::remove(ReportFile());
    RunOutput run =
        host().RunMetrics({"--textfile-dir", c.directory, "--textfile-dir-optional", "--report-file", ReportFile()});
    EXPECT_EQ(run.exitCode(), c.exitCode) << c.directory << ": " << run.Describe();
    EXPECT_EQ(run.out, expectedReport) << c.directory;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(ReportSchemaProblems(ReportFile()), "") << c.directory;
  }
  EXPECT_FALSE(std::filesystem::exists(host().dir() + "/no-exporter"));
  EXPECT_TRUE(std::filesystem::exists(MetricsFile()));
}

// Report lines split into their "<N>" priority prefix and their text.
struct PrioritizedLines {
  std::string text;                  // the lines without their prefixes
  std::vector<std::string> warning;  // the lines of priority 4, without it
  std::string problem;               // a line with no prefix of 4 or 6
};

PrioritizedLines SplitPriorities(const std::string& out) {
  PrioritizedLines lines;
  for (size_t start = 0; start < out.size();) {
    const size_t end = std::min(out.find('\n', start), out.size() - 1) + 1;
    const std::string line = out.substr(start, end - start);
    start = end;
    if (!line.starts_with("<4>") && !line.starts_with("<6>")) {
      lines.problem = line;
      continue;
    }
    lines.text += line.substr(3);
    if (line.starts_with("<4>")) lines.warning.push_back(line.substr(3));
  }
  return lines;
}

// Standard output that is the journal (JOURNAL_STREAM names it) gets every
// report line after its priority: warning for a runner down and a server
// unreachable, information for the rest, the texts nodeprobe's own. Standard
// error that is the journal gets its lines' priorities and a last line
// naming the files written; an output that is not the journal gets nothing
// of that.
TEST_F(MetricsHost, JournalGetsEachLineAtItsPriority) {
  HttpServer web;
  RefusingPort refusing;
  const std::string closed = "http://probe.test:" + std::to_string(refusing.port());
  RunningWithServer("be-ok", "http://probe.test:" + std::to_string(web.port()) + "/status/200");
  RunningWithServer("be-down", closed);
  host().AddStoppedUnit("be-stopped-runner.service");
  const std::string plain = host().Run().out;

  RunOptions toJournal;
  toJournal.journalStream = JournalStream::Stdout;
  RunOutput journal = host().RunMetrics(Outputs(), {}, toJournal);
  EXPECT_EQ(journal.exitCode(), 0) << journal.Describe();
  const PrioritizedLines lines = SplitPriorities(journal.out);
  EXPECT_EQ(lines.problem, "") << journal.out;
  EXPECT_EQ(lines.text, plain);
  const std::vector<std::string> expectedWarnings = {
      "The network is not ok,please execute 'curl " + closed + kProbePath + "' to check it \n",
      "RunnerService: be-stopped-runner.service  status is not running , please exeute 'systemctl restart "
      "be-stopped-runner.service ' to restart runner service \n",
  };
  EXPECT_EQ(lines.warning, expectedWarnings) << journal.out;
  EXPECT_EQ(journal.err, "");

  const std::string absent = host().dir() + "/no-exporter";
  const std::string file = host().dir() + "/a-file";
  WriteFile(file, "x\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const Case kCases[] = {
      {Outputs(), "<6>nodeprobe-metrics: wrote " + MetricsFile() + " and " + ReportFile() + "\n"},
      {{"--textfile-dir", absent, "--textfile-dir-optional", "--report-file", ReportFile()},
       "<5>nodeprobe-metrics: no metrics file was written: the directory " + absent +
           " does not exist\n"
           "<6>nodeprobe-metrics: wrote " +
           ReportFile() + "\n"},
      {{"--textfile-dir", file, "--report-file", ReportFile()},
       "<3>nodeprobe-metrics: " + file + "/nodeprobe.prom was not written: cannot open the directory " + file +
           ": not a directory\n<6>nodeprobe-metrics: wrote " + ReportFile() + "\n"},
      {{"--textfile-dir", absent, "--textfile-dir-optional"},
       "<5>nodeprobe-metrics: no metrics file was written: the directory " + absent + " does not exist\n"},
  };
  RunOptions errorsToJournal;
  errorsToJournal.journalStream = JournalStream::Stderr;
  for (const Case& c : kCases) {
    RunOutput run = host().RunMetrics(c.arguments, {}, errorsToJournal);
    EXPECT_EQ(run.out, plain) << testing::PrintToString(c.arguments);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(MetricsHost, ArgumentsHelpAndVersion) {
  host().AddStoppedUnit("a-runner.service");
  RunOutput version = host().RunMetrics({"--version"});
  EXPECT_EQ(version.out, std::string("nodeprobe-metrics ") + NODEPROBE_VERSION + "\n");
  EXPECT_EQ(version.exitCode(), 0);
  RunOutput help = host().RunMetrics({"--help"});
  EXPECT_TRUE(help.out.starts_with("Usage: nodeprobe-metrics [--textfile-dir DIR] [--report-file FILE]\n")) << help.out;
  EXPECT_EQ(help.exitCode(), 0);
  RunOutput wrong = host().RunMetrics({"--textfile-dir"});
  EXPECT_EQ(wrong.err, "nodeprobe-metrics: --textfile-dir needs a directory (see --help)\n");
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.exitCode(), 2);
  EXPECT_TRUE(host().SystemctlCalls().empty()) << "no check runs for these";
}

// check_nodeprobe on the JSON report of a run: the states it decides from
// what the run wrote, and its first line.
RunOutput CheckReport(const std::string& report, const std::vector<std::string>& arguments = {}) {
  RunOptions options;
  options.arguments = {"--report", report};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment = {"PATH=/usr/bin:/bin"};
  options.limit = std::chrono::seconds(30);
  return RunProgram(CheckNodeprobeBinary(), options);
}

std::string StatusText(const std::string& pluginOutput) {
  const std::string line = pluginOutput.substr(0, pluginOutput.find('\n'));
  return line.substr(0, line.find(" | "));
}

std::int64_t NowSeconds() { return static_cast<std::int64_t>(Now()); }

// Every kind of finding that pages: a failed runner, one whose server
// refuses, one whose server answers 502 (to an address with a password),
// beside a healthy one.
TEST_F(MetricsHost, PluginReadsACriticalHost) {
  HttpServer web;
  RefusingPort refusing;
  const std::string server = "http://probe.test:" + std::to_string(web.port());
  const std::string closed = "http://probe.test:" + std::to_string(refusing.port());
  const std::string longAgo = "@" + std::to_string(NowSeconds() - 86400);
  RunningWithServer("be-ok", server + "/status/200");
  RunningWithServer("be-bad", "http://user:secret@probe.test:" + std::to_string(web.port()) + "/status/502");
  RunningWithServer("be-down", closed);
  for (const char* unit : {"be-ok-runner.service", "be-bad-runner.service", "be-down-runner.service"}) {
    host().SetUnitProperties(unit, ShowText("loaded", "active", "running", 0, longAgo));
  }
  host().AddStoppedUnit("be-stopped-runner.service");
  host().SetUnitProperties("be-stopped-runner.service", ShowText("loaded", "failed", "failed", 2, longAgo));
  RunBoth();

  RunOutput nagios = CheckReport(ReportFile());
  EXPECT_EQ(nagios.exitCode(), 2) << nagios.Describe();
  EXPECT_EQ(StatusText(nagios.out),
            "NODEPROBE CRITICAL - 1 of 4 runners down (be-stopped-runner.service), 1 server "
            "unreachable (" +
                closed + "), 1 server answering 500 or above (" + server + " answered 502)");
  EXPECT_NE(nagios.out.find("\n[CRITICAL] be-stopped-runner.service: failed; restart with systemctl restart "
                            "be-stopped-runner.service\n"),
            std::string::npos)
      << nagios.out;
  EXPECT_EQ(nagios.out.find("secret"), std::string::npos);

  RunOutput checkmk = CheckReport(ReportFile(), {"--format", "checkmk"});
  EXPECT_EQ(checkmk.exitCode(), 2);
  EXPECT_NE(checkmk.out.find("\n0 \"nodeprobe be-ok-runner.service\" restarts=0 running, server " + server +
                             " answered 200\n"),
            std::string::npos)
      << checkmk.out;
}

// A host without runner units: grep selects nothing, which the report tells
// as a fact of its own beside grep's error, and the plugin reads as OK.
TEST_F(MetricsHost, PluginReadsAHostWithoutRunnerUnits) {
  RunBoth();
  EXPECT_EQ(Report()["listing"], json({{"ok", true}, {"grep_error", "exit status 1"}, {"no_runner_units", true}}));
  RunOutput run = CheckReport(ReportFile());
  EXPECT_EQ(run.exitCode(), 0) << run.Describe();
  EXPECT_EQ(StatusText(run.out), "NODEPROBE OK - no runner units");
}

// A runner that systemd has just restarted, and a server certificate that
// ends in three days (the test CA's), are warnings; both servers answer.
TEST_F(MetricsHost, PluginReadsAWarningHost) {
  TestPki pki;
  HttpServer web;
  HttpServer tls(HttpServer::Options{pki.serverCert(), pki.serverKey(), 200});
  RunningWithServer("be-ok", "http://probe.test:" + std::to_string(web.port()) + "/status/200");
  host().SetUnitProperties("be-ok-runner.service",
                           ShowText("loaded", "active", "running", 3, "@" + std::to_string(NowSeconds() - 30)));
  RunningWithServer("be-tls", "https://probe.test:" + std::to_string(tls.port()));
  host().SetUnitProperties("be-tls-runner.service",
                           ShowText("loaded", "active", "running", 0, "@" + std::to_string(NowSeconds() - 86400)));
  RunBoth({"SSL_CERT_FILE=" + pki.caFile()});

  RunOutput run = CheckReport(ReportFile());
  EXPECT_EQ(run.exitCode(), 1) << run.Describe() << run.out;
  EXPECT_EQ(StatusText(run.out),
            "NODEPROBE WARNING - 1 runner restarted recently (be-ok-runner.service), 1 certificate ending within 14 "
            "days (https://probe.test:" +
                std::to_string(tls.port()) + ")");
}

}  // namespace

}  // namespace nodeprobe
