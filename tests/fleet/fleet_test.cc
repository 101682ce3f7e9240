// A simulated fleet of 210 hosts, one scrape target each, scraped by a real
// Prometheus that runs the shipped alert rules and sends to a real
// Alertmanager with the shipped example's routes; a webhook receiver counts
// what reaches each receiver. The host files are made from real
// nodeprobe-metrics runs on a fixture host, one for each situation (healthy,
// server refused, server failing, runner stopped), then varied per host.
//
// Every duration of the rules (for, keep_firing_for, range selectors) and of
// Alertmanager's timings is divided by kScale, and so is the scrape interval:
// a minute of the fleet passes in a second. The promtool cases hold the real
// durations.
//
// Usage: nodeprobe_fleet_test RULES ALERTMANAGER_CONFIG [gtest flags]. Exits
// 77 when Prometheus or Alertmanager is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "http_server.h"
#include "loopback_daemon.h"
#include "private_host.h"
#include "refusing_port.h"
#include "temp_dir.h"
#include "test_pki.h"
#include "wait_until.h"

namespace nodeprobe {

namespace {

constexpr char kPrometheus[] = "/usr/bin/prometheus";
constexpr char kAlertmanager[] = "/usr/bin/prometheus-alertmanager";
constexpr char kCurl[] = "/usr/bin/curl";
constexpr double kScale = 60;  // real seconds of the fleet in one second of the test
constexpr double kScrapeSeconds = 60;
constexpr double kDay = 24 * 60 * 60;
// Two of the example's five-minute group intervals and a second: time enough
// for a notification that should not come to arrive.
constexpr std::chrono::milliseconds kSettle(static_cast<long long>(2 * 5 * 60 * 1000 / kScale) + 1000);

std::string gRulesFile;         // the rules under test
std::string gAlertmanagerFile;  // the Alertmanager configuration under test

using std::chrono::milliseconds;
using std::chrono::seconds;

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// ---- Durations scaled down ----

// Seconds of a Prometheus duration such as "1h30m" or "250ms"; -1 if it is none.
double DurationSeconds(const std::string& text) {
  static const std::regex part("(\\d+)(ms|s|m|h|d|w|y)");
  static const std::map<std::string, double> unit{{"ms", 0.001}, {"s", 1},      {"m", 60},      {"h", 3600},
                                                  {"d", 86400},  {"w", 604800}, {"y", 31536000}};
  double total = 0;
  size_t at = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), part); it != std::sregex_iterator(); ++it) {
    if (static_cast<size_t>(it->position()) != at) return -1;
    total += std::stod((*it)[1]) * unit.at((*it)[2]);
    at += static_cast<size_t>(it->length());
  }
  return at == text.size() && at > 0 ? total : -1;
}

// The duration divided by kScale, in whole milliseconds (at least one).
std::string Scaled(const std::string& duration) {
  double value = DurationSeconds(duration);
  if (value < 0) return duration;
  long long ms = std::max(1LL, std::llround(value * 1000 / kScale));
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

// Replaces capture group 2 of every match of pattern with its scaled value.
std::string ScaleMatches(const std::string& text, const std::regex& pattern) {
  std::string out;
  auto last = text.cbegin();
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    out.append(last, m[2].first);
    out += Scaled(m[2].str());
    last = m[2].second;
  }
  out.append(last, text.cend());
  return out;
}

// The rules with for, keep_firing_for, group intervals, range and subquery
// selectors and offsets scaled. Thresholds written as numbers of seconds
// (time() - x > 30 * 60) are left as they are.
std::string ScaleRules(std::string rules) {
  rules = ScaleMatches(rules, std::regex("(\\b(?:for|keep_firing_for|interval):\\s*)(\\w+)"));
  rules = ScaleMatches(rules, std::regex("(\\[)(\\d+(?:ms|s|m|h|d|w|y)(?:\\d+(?:ms|s|m|h|d|w|y))*)"));
  rules = ScaleMatches(rules, std::regex("(\\[\\w+:)(\\d+(?:ms|s|m|h|d|w|y)(?:\\d+(?:ms|s|m|h|d|w|y))*)"));
  return ScaleMatches(rules, std::regex("(\\boffset\\s+)(\\d+(?:ms|s|m|h|d|w|y)(?:\\d+(?:ms|s|m|h|d|w|y))*)"));
}

// The Alertmanager configuration with its timings scaled and every webhook
// pointed at the counting receiver, at /notify/<receiver name>.
std::string AdaptAlertmanager(const std::string& config, const std::string& webhookBase) {
  std::string scaled =
      ScaleMatches(config, std::regex("(\\b(?:group_wait|group_interval|repeat_interval|resolve_timeout):\\s*)(\\w+)"));
  static const std::regex name("^\\s*-?\\s*name:\\s*['\"]?([^'\"\\s]+)");
  static const std::regex url("^(\\s*-?\\s*url:\\s*).*$");
  std::istringstream lines(scaled);
  std::string out, line, receiver;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, name)) receiver = m[1];
    if (std::regex_match(line, m, url)) line = m[1].str() + "'" + webhookBase + receiver + "'";
    out += line + "\n";
  }
  return out;
}

// ---- Host files from real runs ----

enum class Situation { Healthy, Refused, Failing, Stopped };

struct Recorded {
  std::string text;
  std::string server;  // the server label the run wrote, replaced per host
};

// What `systemctl show` answers for a unit, as the fake systemctl prints it.
std::string ShowText(const std::string& active, const std::string& sub) {
  return "LoadState=loaded\nActiveState=" + active + "\nSubState=" + sub +
         "\nNRestarts=0\nActiveEnterTimestamp=@1765000000\n";
}

// One nodeprobe-metrics run a situation on a fixture host with two runners,
// be-1 and be-2, of one https server.
class FleetRecorder : public PrivateHostTest {
 protected:
  void SetUp() override {
    PrivateHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host().StandardPrograms();
    for (const std::string& n : TestHostNames()) host().AddHost("127.0.0.1", n);
    std::filesystem::create_directory(host().dir() + "/textfile");
  }

  Recorded Record(Situation situation) {
    const std::string healthy = "https://probe.test:" + std::to_string(tls_.port());
    const std::string refused = "https://probe.test:" + std::to_string(refusing_.port());
    const std::string server = situation == Situation::Refused ? refused : healthy;
    const std::string url = situation == Situation::Failing ? server + "/status/503" : server;
    for (const char* runner : {"be-1", "be-2"}) {
      const std::string unit = std::string(runner) + "-runner.service";
      const bool stopped = situation == Situation::Stopped && unit == "be-1-runner.service";
      if (stopped) {
        host().AddStoppedUnit(unit);
        host().SetUnitProperties(unit, ShowText("failed", "failed"));
      } else {
        host().AddRunningUnit(unit);
        host().SetUnitProperties(unit, ShowText("active", "running"));
      }
      host().WriteRunnerConfig(std::string(runner) + "-runner", "url: " + url + "\n");
    }
    RunOutput run =
        host().RunMetrics({"--textfile-dir", host().dir() + "/textfile"}, {"SSL_CERT_FILE=" + pki_.caFile()});
    EXPECT_TRUE(run.exited()) << run.Describe();
    return {ReadFile(host().dir() + "/textfile/nodeprobe.prom"), server};
  }

  TestPki pki_;
  HttpServer tls_{HttpServer::Options{pki_.serverCert(), pki_.serverKey(), 200}};
  RefusingPort refusing_;
};

// A host of the fleet: its server, and a unit prefix of its own.
struct Host {
  std::string name;    // "host-017"
  std::string server;  // "https://ci-a.fleet.test"
  std::string unitPrefix;
  double variation;  // durations are multiplied by it
};

// The recorded file as this host writes it: its server and units in place of
// the fixture's, the certificate ending at certificateEnd, durations varied.
std::string HostFile(const Recorded& recorded, const Host& host, double certificateEnd) {
  std::istringstream lines(recorded.text);
  std::string out, line;
  static const std::regex unit("\\bbe-([12])-runner\\.service");
  while (std::getline(lines, line)) {
    for (size_t at; (at = line.find(recorded.server)) != std::string::npos;) {
      line.replace(at, recorded.server.size(), host.server);
    }
    line = std::regex_replace(line, unit, host.unitPrefix + "-$1-runner.service");
    const size_t space = line.rfind(' ');
    const bool sample = !line.empty() && line[0] != '#' && space != std::string::npos;
    if (sample && line.starts_with("nodeprobe_runner_server_certificate_expiry_timestamp_seconds")) {
      line = line.substr(0, space + 1) + std::to_string(static_cast<long long>(certificateEnd));
    } else if (sample && line.find("_seconds") != std::string::npos && line.find("timestamp") == std::string::npos) {
      char value[64];
      std::snprintf(value, sizeof value, "%.6f", std::stod(line.substr(space + 1)) * host.variation);
      line = line.substr(0, space + 1) + value;
    }
    out += line + "\n";
  }
  return out;
}

// ---- The scenarios ----

struct Scenario {
  const char* what;
  const char* server;
  int hosts;   // hosts whose runners use the server
  int faulty;  // of them, hosts in `fault` while the faults last
  Situation fault;
  double certificateDays;    // left on the server's certificate while the faults last
  int pages;                 // firing notifications expected at the pager
  int tickets;               // and at the tickets receiver, at least
  int ticketsAtMost;         // a group's alerts that begin in different rounds may come in two
  double spreadSeconds = 0;  // the faulty hosts' runs see the fault one after another over this time
};

const Scenario kScenarios[] = {
    {"one server down for every host that uses it", "https://ci-a.fleet.test", 60, 60, Situation::Refused, 90, 1, 0, 0},
    {"its certificate ends in 10 days", "https://ci-b.fleet.test", 30, 0, Situation::Healthy, 10, 0, 1, 1},
    {"it answers 503 to everyone", "https://ci-c.fleet.test", 40, 40, Situation::Failing, 90, 1, 0, 0},
    {"30% of its hosts lose their path to it", "https://ci-d.fleet.test", 30, 9, Situation::Refused, 90, 1, 0, 0},
    {"2 of its hosts lose their path to it", "https://ci-e.fleet.test", 20, 2, Situation::Refused, 90, 0, 1, 2},
    {"one host's runner stops", "https://ci-f.fleet.test", 20, 1, Situation::Stopped, 90, 0, 1, 1},
    {"3 of its 10 hosts lose it within 4 minutes", "https://ci-g.fleet.test", 10, 3, Situation::Refused, 90, 1, 0, 0,
     240},
};

// One line of the counting receiver's file.
struct Notification {
  std::string receiver, status, servers, alertnames;
  int alerts = 0;
};

std::vector<Notification> ReadNotifications(const std::string& file) {
  std::vector<Notification> out;
  std::istringstream lines(ReadFile(file));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    f.resize(5);
    out.push_back({f[0], f[1], f[2], f[3], std::atoi(f[4].c_str())});
  }
  return out;
}

// The scenario a notification is about: the one of its alerts' server, or,
// for alerts with no server label, the stopped runner's. Null if none.
const Scenario* Owner(const Notification& n) {
  for (const Scenario& s : kScenarios) {
    if (n.servers == s.server) return &s;
    if (n.servers.empty() && s.fault == Situation::Stopped && n.alertnames == "RunnerServiceDown") return &s;
  }
  return nullptr;
}

struct Counts {
  int pagerFiring = 0, pagerResolved = 0, ticketsFiring = 0, ticketsResolved = 0;
};

// ---- The daemons ----

std::string Get(const std::string& url, const TempDir& scratch) {
  const std::string out = scratch.File("get.out");
  std::remove(out.c_str());
  int status = RunToCompletion({kCurl, "--noproxy", "*", "-sS", "-m", "10", "-o", out, url}, scratch.File("get.log"),
                               milliseconds(15000));
  return status == 0 ? ReadFile(out) : "";
}

// The value of a one-element instant query; 0 when the result is empty, -1
// when the query failed.
double Query(int port, const std::string& expr, const TempDir& scratch) {
  const std::string out = scratch.File("query.out");
  std::remove(out.c_str());
  int status = RunToCompletion({kCurl, "--noproxy", "*", "-sS", "-m", "10", "-o", out, "--data-urlencode",
                                "query=" + expr, "http://127.0.0.1:" + std::to_string(port) + "/api/v1/query"},
                               scratch.File("query.log"), milliseconds(15000));
  const std::string body = status == 0 ? ReadFile(out) : "";
  if (body.find("\"status\":\"success\"") == std::string::npos) return -1;
  static const std::regex value("\"value\":\\[[^,]+,\"([^\"]+)\"\\]");
  std::smatch m;
  return std::regex_search(body, m, value) ? std::stod(m[1]) : 0;
}

std::string PrometheusConfig(const std::vector<Host>& hosts, int fleetPort, int alertmanagerPort,
                             const std::string& rulesFile) {
  const std::string interval = Scaled(std::to_string(static_cast<int>(kScrapeSeconds)) + "s");
  std::string config =
      "global:\n  scrape_interval: " + interval + "\n  evaluation_interval: " + interval + "\nrule_files: ['" +
      rulesFile + "']\nalerting:\n  alertmanagers:\n    - static_configs:\n        - targets: ['127.0.0.1:" +
      std::to_string(alertmanagerPort) + "']\nscrape_configs:\n  - job_name: node\n" + "    static_configs:\n";
  for (const Host& h : hosts) {
    config += "      - {targets: ['127.0.0.1:" + std::to_string(fleetPort) + "'], labels: {host: " + h.name + "}}\n";
  }
  // Each host its own instance, its file at its own path.
  config +=
      "    relabel_configs:\n"
      "      - {source_labels: [host], target_label: __metrics_path__, replacement: '/hosts/$1'}\n"
      "      - {source_labels: [host], target_label: instance, replacement: '$1.fleet.test:9100'}\n"
      "      - {action: labeldrop, regex: host}\n";
  return config;
}

class Fleet : public FleetRecorder {
 protected:
  void WriteHost(const Host& host, const std::string& text) {
    const std::string path = fleetDir_.File("hosts/" + host.name);
    WriteFile(path + ".new", text);
    std::filesystem::rename(path + ".new", path);
  }

  TempDir fleetDir_;
  TempDir scratch_;
};

TEST_F(Fleet, OneNotificationAScenario) {
  std::map<Situation, Recorded> recorded;
  for (Situation s : {Situation::Healthy, Situation::Refused, Situation::Failing, Situation::Stopped}) {
    recorded[s] = Record(s);
  }
  ASSERT_NE(recorded[Situation::Refused].text.find("reason=\"connect\""), std::string::npos)
      << recorded[Situation::Refused].text;
  ASSERT_NE(recorded[Situation::Failing].text.find(" 503"), std::string::npos) << recorded[Situation::Failing].text;

  const char* prefixes[] = {"build", "deploy", "test", "release"};
  std::vector<Host> hosts;
  std::vector<const Scenario*> scenarioOf;
  for (const Scenario& s : kScenarios) {
    for (int i = 0; i < s.hosts; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "host-%03zu", hosts.size());
      hosts.push_back({name, s.server, prefixes[hosts.size() % 4], 1 + static_cast<double>(hosts.size() % 17) / 100});
      scenarioOf.push_back(&s);
    }
  }
  ASSERT_GE(hosts.size(), 200u);
  std::filesystem::create_directory(fleetDir_ / "hosts");
  const double start = Now();
  const double longValid = start + 90 * kDay;
  for (const Host& h : hosts) WriteHost(h, HostFile(recorded[Situation::Healthy], h, longValid));

  LoopbackDaemon fleet([&](int port, const TempDir&) {
    return std::vector<std::string>{"/usr/bin/python3",
                                    std::string(NODEPROBE_SOURCE_DIR) + "/tests/fleet/fleet_server.py",
                                    std::to_string(port), fleetDir_.path()};
  });
  const std::string webhooks = "http://127.0.0.1:" + std::to_string(fleet.port()) + "/notify/";
  LoopbackDaemon alertmanager([&](int port, const TempDir& dir) {
    WriteFile(dir.File("alertmanager.yml"), AdaptAlertmanager(ReadFile(gAlertmanagerFile), webhooks));
    return std::vector<std::string>{
        kAlertmanager, "--config.file=" + dir.File("alertmanager.yml"), "--storage.path=" + dir.File("data"),
        "--web.listen-address=127.0.0.1:" + std::to_string(port), "--cluster.listen-address="};
  });
  LoopbackDaemon prometheus([&](int port, const TempDir& dir) {
    WriteFile(dir.File("rules.yml"), ScaleRules(ReadFile(gRulesFile)));
    WriteFile(dir.File("prometheus.yml"),
              PrometheusConfig(hosts, fleet.port(), alertmanager.port(), dir.File("rules.yml")));
    return std::vector<std::string>{
        kPrometheus, "--config.file=" + dir.File("prometheus.yml"), "--storage.tsdb.path=" + dir.File("data"),
        "--web.listen-address=127.0.0.1:" + std::to_string(port), "--rules.alert.resend-delay=" + Scaled("1m")};
  });
  const int promPort = prometheus.port();
  const std::string notifications = fleetDir_.File("notifications");
  ASSERT_TRUE(WaitUntil(
      [&] { return Query(promPort, "count(up{job=\"node\"} == 1)", scratch_) == static_cast<double>(hosts.size()); },
      seconds(60)))
      << ReadFile(prometheus.dir().File("log"));
  // A few rounds of a healthy fleet first: nothing fires.
  std::this_thread::sleep_for(seconds(5));
  EXPECT_EQ(Query(promPort, "count(ALERTS)", scratch_), 0);

  // Every fault at once, each scenario on a server of its own; where the
  // hosts' runs see it one after another, the later hosts follow.
  std::vector<std::pair<double, size_t>> later;  // (seconds after the start, host)
  for (size_t i = 0, first = 0; i < hosts.size(); ++i) {
    const Scenario& s = *scenarioOf[i];
    if (i > 0 && scenarioOf[i - 1] != &s) first = i;
    const int nth = static_cast<int>(i - first);
    const bool faulty = nth < s.faulty;
    const double after = faulty && s.faulty > 1 ? s.spreadSeconds / kScale * nth / (s.faulty - 1) : 0;
    if (after > 0) {
      later.emplace_back(after, i);
      continue;
    }
    WriteHost(hosts[i],
              HostFile(recorded[faulty ? s.fault : Situation::Healthy], hosts[i], start + s.certificateDays * kDay));
  }
  const auto spreadStart = std::chrono::steady_clock::now();
  std::sort(later.begin(), later.end());
  for (const auto& [after, i] : later) {
    std::this_thread::sleep_until(spreadStart + milliseconds(static_cast<long long>(after * 1000)));
    const Scenario& s = *scenarioOf[i];
    WriteHost(hosts[i], HostFile(recorded[s.fault], hosts[i], start + s.certificateDays * kDay));
  }
  const double faultsAt = Now();

  // Until every expected notification has come and the per-host alerts that
  // the fleet alerts hold back fire in Prometheus, then two group intervals
  // more for any notification that should not come.
  auto expectedArrived = [&] {
    std::map<const Scenario*, Counts> seen;
    for (const Notification& n : ReadNotifications(notifications)) {
      if (n.status != "firing") continue;
      (n.receiver == "pager" ? seen[Owner(n)].pagerFiring : seen[Owner(n)].ticketsFiring)++;
    }
    for (const Scenario& s : kScenarios) {
      if (seen[&s].pagerFiring < s.pages || seen[&s].ticketsFiring < s.tickets) return false;
    }
    for (const Scenario& s : kScenarios) {
      if (s.pages == 0) continue;
      const std::string perHost =
          "count(ALERTS{alertstate=\"firing\",alertname=~\"RunnerServerUnreachable|"
          "RunnerServerErrors\",server=\"" +
          std::string(s.server) + "\"})";
      if (Query(promPort, perHost, scratch_) < 2 * s.faulty) return false;
    }
    return true;
  };
  const bool arrived = WaitUntil(expectedArrived, seconds(150));
  EXPECT_TRUE(arrived) << "after " << Now() - faultsAt << " s";
  std::this_thread::sleep_for(kSettle);
  const double faultSeconds = Now() - faultsAt;

  // Everything mended: every alert ends, and resolved notifications come.
  for (const Host& h : hosts) WriteHost(h, HostFile(recorded[Situation::Healthy], h, longValid));
  EXPECT_TRUE(WaitUntil([&] { return Query(promPort, "count(ALERTS)", scratch_) == 0; }, seconds(90)));
  const std::string amAlerts = "http://127.0.0.1:" + std::to_string(alertmanager.port()) + "/api/v2/alerts?active=true";
  EXPECT_TRUE(WaitUntil([&] { return Get(amAlerts, scratch_).starts_with("[]"); }, seconds(60)));
  std::this_thread::sleep_for(kSettle);

  std::map<const Scenario*, Counts> counts;
  for (const Notification& n : ReadNotifications(notifications)) {
    Counts& c = counts[Owner(n)];
    const bool firing = n.status == "firing";
    (n.receiver == "pager" ? (firing ? c.pagerFiring : c.pagerResolved)
                           : (firing ? c.ticketsFiring : c.ticketsResolved))++;
    EXPECT_NE(Owner(n), nullptr) << "a notification of no scenario: " << n.receiver << " " << n.status << " "
                                 << n.servers << " " << n.alertnames;
    if (n.receiver == "pager") {
      EXPECT_EQ(n.alertnames.find("RunnerServerUnreachable,"), std::string::npos) << n.alertnames;
      EXPECT_TRUE(n.alertnames.ends_with("FromManyHosts")) << "a per-host alert paged: " << n.alertnames;
    }
  }
  std::printf("faults held %.0f s (%.0f min of the fleet); notifications firing + resolved:\n", faultSeconds,
              faultSeconds * kScale / 60);
  std::printf("%-46s %-9s %-9s\n", "what happened", "pager", "tickets");
  for (const Scenario& s : kScenarios) {
    const Counts& c = counts[&s];
    std::printf("%-46s %d + %-5d %d + %d\n", s.what, c.pagerFiring, c.pagerResolved, c.ticketsFiring,
                c.ticketsResolved);
    EXPECT_EQ(c.pagerFiring, s.pages) << s.what;
    EXPECT_GE(c.ticketsFiring, s.tickets) << s.what;
    EXPECT_LE(c.ticketsFiring, s.ticketsAtMost) << s.what;
    EXPECT_LE(c.pagerResolved, c.pagerFiring) << s.what;
    EXPECT_LE(c.ticketsResolved, c.ticketsFiring) << s.what;
  }
  if (HasFailure()) {
    std::cout << "Alertmanager log:\n" << ReadFile(alertmanager.dir().File("log")).substr(0, 20000) << "\n";
  }
}

}  // namespace

}  // namespace nodeprobe

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s RULES ALERTMANAGER_CONFIG [gtest flags]\n", argv[0]);
    return 2;
  }
  for (const char* daemon : {nodeprobe::kPrometheus, nodeprobe::kAlertmanager}) {
    if (access(daemon, X_OK) != 0) {
      std::printf("skipped: %s is not installed\n", daemon);
      return 77;
    }
  }
  nodeprobe::gRulesFile = argv[1];
  nodeprobe::gAlertmanagerFile = argv[2];
  return RUN_ALL_TESTS();
}
