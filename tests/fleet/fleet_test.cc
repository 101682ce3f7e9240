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
// Usage: nodeprobe_fleet_test RULES FLEET_RULES ALERTMANAGER_CONFIG [gtest
// flags]: the rules of the only Prometheus are both files. Exits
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

#include "files.h"
#include "fleet_support.h"
#include "loopback_daemon.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace nodeprobe {

namespace {

constexpr char kPrometheus[] = "/usr/bin/prometheus";
constexpr char kAlertmanager[] = "/usr/bin/prometheus-alertmanager";
constexpr double kScale = 60;  // real seconds of the fleet in one second of the test
constexpr double kScrapeSeconds = 60;
constexpr double kDay = 24 * 60 * 60;
// Two of the example's five-minute group intervals and a second: time enough
// for a notification that should not come to arrive.
constexpr std::chrono::milliseconds kSettle(static_cast<long long>(2 * 5 * 60 * 1000 / kScale) + 1000);

std::string gRulesFile;         // the rules under test: those of every Prometheus that scrapes hosts
std::string gFleetRulesFile;    // and the fleet alerts
std::string gAlertmanagerFile;  // the Alertmanager configuration under test

using std::chrono::milliseconds;
using std::chrono::seconds;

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
    {"3 of its 10 hosts lose it within 6 minutes", "https://ci-g.fleet.test", 10, 3, Situation::Refused, 90, 1, 0, 0,
     360},
};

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
  double firstPage = 0;  // when the first page came
};

std::string PrometheusConfig(const std::vector<Host>& hosts, int fleetPort, int alertmanagerPort,
                             const std::string& rulesFile, const std::string& fleetRulesFile) {
  const std::string interval = Scaled(std::to_string(static_cast<int>(kScrapeSeconds)) + "s", kScale);
  std::string config = "global:\n  scrape_interval: " + interval + "\n  evaluation_interval: " + interval +
                       "\nrule_files: ['" + rulesFile + "', '" + fleetRulesFile +
                       "']\nalerting:\n  alertmanagers:\n    - static_configs:\n        - targets: ['127.0.0.1:" +
                       std::to_string(alertmanagerPort) + "']\nscrape_configs:\n  - job_name: node\n" +
                       "    static_configs:\n";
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
  void WriteHost(const Host& host, const std::string& text) { WriteHostFile(fleetDir_, host, text); }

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
    WriteFile(dir.File("alertmanager.yml"), AdaptAlertmanager(ReadFile(gAlertmanagerFile), webhooks, kScale));
    return std::vector<std::string>{
        kAlertmanager, "--config.file=" + dir.File("alertmanager.yml"), "--storage.path=" + dir.File("data"),
        "--web.listen-address=127.0.0.1:" + std::to_string(port), "--cluster.listen-address="};
  });
  LoopbackDaemon prometheus([&](int port, const TempDir& dir) {
    WriteFile(dir.File("rules.yml"), ScaleRules(ReadFile(gRulesFile), kScale));
    WriteFile(dir.File("fleet-rules.yml"), ScaleRules(ReadFile(gFleetRulesFile), kScale));
    WriteFile(dir.File("prometheus.yml"), PrometheusConfig(hosts, fleet.port(), alertmanager.port(),
                                                           dir.File("rules.yml"), dir.File("fleet-rules.yml")));
    return std::vector<std::string>{
        kPrometheus, "--config.file=" + dir.File("prometheus.yml"), "--storage.tsdb.path=" + dir.File("data"),
        "--web.listen-address=127.0.0.1:" + std::to_string(port), "--rules.alert.resend-delay=" + Scaled("1m", kScale)};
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
  const double faultsBegin = Now();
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
    if (n.receiver == "pager" && firing && c.firstPage == 0) c.firstPage = n.at;
    EXPECT_NE(Owner(n), nullptr) << "a notification of no scenario: " << n.receiver << " " << n.status << " "
                                 << n.servers << " " << n.alertnames;
    if (n.receiver == "pager") {
      EXPECT_EQ(n.alertnames.find("RunnerServerUnreachable,"), std::string::npos) << n.alertnames;
      EXPECT_TRUE(n.alertnames.ends_with("FromManyHosts")) << "a per-host alert paged: " << n.alertnames;
    }
  }
  std::printf("faults held %.0f s (%.0f min of the fleet); notifications firing + resolved:\n", faultSeconds,
              faultSeconds * kScale / 60);
  std::printf("%-46s %-9s %-9s %s\n", "what happened", "pager", "tickets", "page (min after the start)");
  for (const Scenario& s : kScenarios) {
    const Counts& c = counts[&s];
    std::printf("%-46s %d + %-5d %d + %-5d %.1f\n", s.what, c.pagerFiring, c.pagerResolved, c.ticketsFiring,
                c.ticketsResolved, c.firstPage > 0 ? (c.firstPage - faultsBegin) * kScale / 60 : 0.0);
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
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s RULES FLEET_RULES ALERTMANAGER_CONFIG [gtest flags]\n", argv[0]);
    return 2;
  }
  for (const char* daemon : {nodeprobe::kPrometheus, nodeprobe::kAlertmanager}) {
    if (access(daemon, X_OK) != 0) {
      std::printf("skipped: %s is not installed\n", daemon);
      return 77;
    }
  }
  nodeprobe::gRulesFile = argv[1];
  nodeprobe::gFleetRulesFile = argv[2];
  nodeprobe::gAlertmanagerFile = argv[3];
  return RUN_ALL_TESTS();
}
