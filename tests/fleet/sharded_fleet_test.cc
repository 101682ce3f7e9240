// The fleet past one Prometheus, with real daemons on loopback: three shard
// Prometheus servers that scrape the hosts and load the shipped
// nodeprobe-alerts.yml (the third shard is a site, and a pair of replicas), a
// global pair (replicas a and b) that federates all four and loads the
// shipped nodeprobe-fleet-alerts.yml, each made from the shipped examples
// prometheus-shard.yml and prometheus-global.yml, and a cluster of three
// Alertmanager peers running the shipped alertmanager.yml; one web server on
// loopback (fleet_server.py) serves every host's file and counts what each
// receiver gets, and which peer sent it. The host files come from real
// nodeprobe-metrics runs, as in fleet_test.cc. One Alertmanager peer, the
// one that sent the first page, is killed in the middle of the outages, once
// the other peers know from its gossip what it sent.
//
// Every duration of the rules, of Alertmanager's timings and of the
// Prometheus servers' intervals (a minute: scrapes, evaluations, federation)
// is divided by kScale: a minute of the fleet passes in two seconds. The
// promtool cases hold the real durations.
//
// Usage: nodeprobe_sharded_fleet_test EXAMPLES_DIR RULES FLEET_RULES [gtest
// flags]; EXAMPLES_DIR holds the shipped prometheus-shard.yml,
// prometheus-global.yml and alertmanager.yml. NODEPROBE_FLEET_HOSTS_DIVISOR
// (5) divides the 185, 185 and 30 hosts of the big servers; 1 runs the
// fleet at full size. Exits 77 when Prometheus or Alertmanager is not
// installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "fleet_support.h"
#include "loopback.h"
#include "loopback_daemon.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace nodeprobe {

namespace {

constexpr char kPrometheus[] = "/usr/bin/prometheus";
constexpr char kAlertmanager[] = "/usr/bin/prometheus-alertmanager";
constexpr double kScale = 30;            // real seconds of the fleet in one second of the test
constexpr double kMinute = 60 / kScale;  // seconds of the test in a minute of the fleet
constexpr double kDay = 24 * 60 * 60;
constexpr int kPeers = 3;
// Two of the example's five-minute group intervals and a second: time enough
// for a notification that should not come to arrive.
constexpr std::chrono::milliseconds kSettle(static_cast<long long>(2 * 5 * kMinute * 1000) + 1000);

// The notifications an Alertmanager peer has learned of from the others'
// gossip (each entry of their notification logs that was new to it, however
// it came); -1 when its metrics cannot be read.
double GossipedNotifications(int port, const TempDir& scratch) {
  const std::string metrics = Get("http://127.0.0.1:" + std::to_string(port) + "/metrics", scratch);
  static const std::regex line("\\nalertmanager_nflog_gossip_messages_propagated_total ([0-9.e+]+)\\n");
  std::smatch m;
  return std::regex_search(metrics, m, line) ? std::stod(m[1]) : -1;
}

// Each notification's sender, moment and alerts, for a failure's message.
std::string Told(const std::vector<const Notification*>& notifications) {
  std::string text;
  for (const Notification* n : notifications) {
    text += n->sender + " at " + std::to_string(n->at) + ": " + std::to_string(n->alerts) + " alert(s) " +
            n->alertnames + " [" + n->sites + "]\n";
  }
  return text;
}

std::string gExamples;   // the directory of the shipped examples
std::string gRulesFile;  // the rules of every Prometheus that scrapes hosts
std::string gFleetRulesFile;
int gDivisor = 5;

using std::chrono::milliseconds;
using std::chrono::seconds;

// A shard: its external labels (shard, or site), its replicas, and the site
// that its hosts' targets carry.
struct Shard {
  std::string shard;  // external label shard, or empty
  std::string site;   // external label site, or empty
  int replicas;
  std::string hostSite;  // target label site, or empty
};

const Shard kShards[] = {{"1", "", 1, "north"}, {"2", "", 1, "south"}, {"", "west", 2, ""}};
constexpr int kShardCount = 3;

struct Scenario {
  const char* what;
  const char* server;
  int hosts[kShardCount];   // hosts whose runners (two each) use the server, on each shard
  int faulty[kShardCount];  // of them, hosts whose runners lose it while the faults last
  bool big;                 // the host counts are divided by the divisor
  double spreadMinutes;     // the faulty hosts' runs see the fault one after another over this time
  const char* page;         // the alert that pages, or null
  const char* pageSite;     // the site that it names, or ""
  int tickets;              // firing notifications at tickets
};

const Scenario kScenarios[] = {
    {"server down on all its hosts",
     "https://ci-a.fleet.test",
     {185, 185, 30},
     {185, 185, 30},
     true,
     0,
     "RunnerServerUnreachableFromManyHosts",
     "",
     0},
    {"the hosts of shard 3 (site west) lose it",
     "https://ci-b.fleet.test",
     {185, 185, 30},
     {0, 0, 30},
     true,
     0,
     "RunnerServerUnreachableFromSite",
     "west",
     0},
    {"3 of 10 hosts, one a shard, 6 min apart",
     "https://ci-c.fleet.test",
     {4, 3, 3},
     {1, 1, 1},
     false,
     6,
     "RunnerServerUnreachableFromManyHosts",
     "",
     0},
    {"one host loses it", "https://ci-d.fleet.test", {10, 0, 0}, {1, 0, 0}, false, 0, nullptr, "", 1},
};

int Hosts(const Scenario& s, int shard) { return s.big ? s.hosts[shard] / gDivisor : s.hosts[shard]; }
int Faulty(const Scenario& s, int shard) { return s.big ? s.faulty[shard] / gDivisor : s.faulty[shard]; }
int Total(const Scenario& s, int (*count)(const Scenario&, int)) {
  int total = 0;
  for (int i = 0; i < kShardCount; ++i) total += count(s, i);
  return total;
}

struct FleetHost {
  Host host;
  int shard;
  const Scenario* scenario;
  double faultAfter;  // seconds of the test after the faults begin; < 0: never faulty
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Targets(const std::vector<int>& ports) {
  std::string out;
  for (int port : ports) out += (out.empty() ? "" : ", ") + Quoted("127.0.0.1:" + std::to_string(port));
  return "[" + out + "]";
}

// The JSON that prometheus_config.py reads.
std::string PrometheusSpec(const std::string& labels, const std::string& rules, const std::vector<int>& alertmanagers,
                           const std::string& staticConfigs, const std::string& relabel) {
  return "{\"interval\": " + Quoted(Scaled("1m", kScale)) + ", \"external_labels\": {" + labels +
         "}, \"rule_files\": [" + Quoted(rules) + "], \"alertmanagers\": " + Targets(alertmanagers) +
         ", \"static_configs\": [" + staticConfigs + "], \"relabel_configs\": [" + relabel + "]}";
}

// Each host its own instance, its file at its own path.
constexpr char kHostRelabel[] =
    "{\"source_labels\": [\"host\"], \"target_label\": \"__metrics_path__\", \"replacement\": \"/hosts/$1\"}, "
    "{\"source_labels\": [\"host\"], \"target_label\": \"instance\", \"replacement\": \"$1.fleet.test:9100\"}, "
    "{\"action\": \"labeldrop\", \"regex\": \"host\"}";

class ShardedFleet : public FleetRecorder {
 protected:
  // A Prometheus server on the example, with the test's settings.
  std::unique_ptr<LoopbackDaemon> StartPrometheus(const std::string& example, const std::string& spec) {
    return std::make_unique<LoopbackDaemon>([&](int port, const TempDir& dir) {
      const std::string config = dir.File("prometheus.yml");
      const int status =
          RunToCompletion({"/usr/bin/python3", std::string(NODEPROBE_SOURCE_DIR) + "/tests/fleet/prometheus_config.py",
                           gExamples + "/" + example, config, spec},
                          dir.File("config.log"));
      EXPECT_EQ(status, 0) << ReadFile(dir.File("config.log"));
      return std::vector<std::string>{kPrometheus, "--config.file=" + config, "--storage.tsdb.path=" + dir.File("data"),
                                      "--web.listen-address=127.0.0.1:" + std::to_string(port),
                                      "--rules.alert.resend-delay=" + Scaled("1m", kScale)};
    });
  }

  double SumOver(const std::vector<std::unique_ptr<LoopbackDaemon>>& servers, const std::string& expr) {
    double total = 0;
    for (const auto& s : servers) total += std::max(0.0, Query(s->port(), expr, scratch_));
    return total;
  }

  TempDir fleetDir_;
  TempDir scratch_;
};

TEST_F(ShardedFleet, OnePageAnOutage) {
  std::map<Situation, Recorded> recorded;
  for (Situation s : {Situation::Healthy, Situation::Refused}) recorded[s] = Record(s);
  ASSERT_NE(recorded[Situation::Refused].text.find("reason=\"connect\""), std::string::npos)
      << recorded[Situation::Refused].text;

  const char* prefixes[] = {"build", "deploy", "test", "release"};
  std::vector<FleetHost> hosts;
  for (const Scenario& s : kScenarios) {
    int nth = 0;
    for (int shard = 0; shard < kShardCount; ++shard) {
      for (int i = 0; i < Hosts(s, shard); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "host-%04zu", hosts.size());
        const bool faulty = i < Faulty(s, shard);
        const int faultyTotal = Total(s, Faulty);
        const double after = !faulty ? -1 : faultyTotal > 1 ? s.spreadMinutes * kMinute * nth / (faultyTotal - 1) : 0;
        if (faulty) ++nth;
        hosts.push_back({{name, s.server, prefixes[hosts.size() % 4], 1 + static_cast<double>(hosts.size() % 17) / 100},
                         shard,
                         &s,
                         after});
      }
    }
  }
  std::filesystem::create_directory(fleetDir_ / "hosts");
  const double longValid = Now() + 90 * kDay;
  for (const FleetHost& h : hosts)
    WriteHostFile(fleetDir_, h.host, HostFile(recorded[Situation::Healthy], h.host, longValid));

  LoopbackDaemon fleet([&](int port, const TempDir&) {
    return std::vector<std::string>{"/usr/bin/python3",
                                    std::string(NODEPROBE_SOURCE_DIR) + "/tests/fleet/fleet_server.py",
                                    std::to_string(port), fleetDir_.path()};
  });
  const std::string webhooks = "http://127.0.0.1:" + std::to_string(fleet.port()) + "/notify/";
  WriteFile(scratch_.File("alertmanager.yml"),
            AdaptAlertmanager(ReadFile(gExamples + "/alertmanager.yml"), webhooks, kScale));
  // The rules, scaled, at one path for all: two replicas that load a group
  // from the same file evaluate it at the same moments.
  WriteFile(scratch_.File("nodeprobe-alerts.yml"), ScaleRules(ReadFile(gRulesFile), kScale));
  WriteFile(scratch_.File("nodeprobe-fleet-alerts.yml"), ScaleRules(ReadFile(gFleetRulesFile), kScale));

  // The Alertmanager cluster: each peer knows the others' gossip ports.
  std::vector<int> gossip;
  for (int i = 0; i < kPeers; ++i) gossip.push_back(PickFreePort());
  std::vector<std::unique_ptr<LoopbackDaemon>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<LoopbackDaemon>([&](int port, const TempDir& dir) {
      std::vector<std::string> argv{kAlertmanager,
                                    "--config.file=" + scratch_.File("alertmanager.yml"),
                                    "--storage.path=" + dir.File("data"),
                                    "--web.listen-address=127.0.0.1:" + std::to_string(port),
                                    "--web.external-url=http://127.0.0.1:" + std::to_string(port),
                                    "--cluster.listen-address=127.0.0.1:" + std::to_string(gossip[i]),
                                    "--cluster.peer-timeout=3s"};
      for (int j = 0; j < kPeers; ++j) {
        if (j != i) argv.push_back("--cluster.peer=127.0.0.1:" + std::to_string(gossip[j]));
      }
      return argv;
    }));
  }
  std::vector<int> peerPorts;
  for (const auto& p : peers) peerPorts.push_back(p->port());

  // The shards, each replica its own server.
  std::vector<std::unique_ptr<LoopbackDaemon>> shards;
  std::vector<int> shardOf;
  for (int shard = 0; shard < kShardCount; ++shard) {
    const Shard& s = kShards[shard];
    std::string targets;
    for (const FleetHost& h : hosts) {
      if (h.shard != shard) continue;
      targets += std::string(targets.empty() ? "" : ", ") +
                 "{\"targets\": [\"127.0.0.1:" + std::to_string(fleet.port()) +
                 "\"], \"labels\": {\"host\": " + Quoted(h.host.name) +
                 (s.hostSite.empty() ? "" : ", \"site\": " + Quoted(s.hostSite)) + "}}";
    }
    for (int r = 0; r < s.replicas; ++r) {
      const std::string labels = (s.shard.empty() ? "\"site\": " + Quoted(s.site) : "\"shard\": " + Quoted(s.shard)) +
                                 ", \"replica\": " + Quoted(r == 0 ? "a" : "b");
      shards.push_back(StartPrometheus(
          "prometheus-shard.yml",
          PrometheusSpec(labels, scratch_.File("nodeprobe-alerts.yml"), peerPorts, targets, kHostRelabel)));
      shardOf.push_back(shard);
    }
  }
  std::vector<int> shardPorts;
  for (const auto& s : shards) shardPorts.push_back(s->port());
  std::vector<std::unique_ptr<LoopbackDaemon>> globals;
  for (const char* replica : {"a", "b"}) {
    globals.push_back(
        StartPrometheus("prometheus-global.yml",
                        PrometheusSpec("\"replica\": " + Quoted(replica), scratch_.File("nodeprobe-fleet-alerts.yml"),
                                       peerPorts, "{\"targets\": " + Targets(shardPorts) + "}", "")));
  }

  // Every shard scrapes its hosts, and each global counts every runner once,
  // though it federates the third shard from both of its replicas.
  for (size_t i = 0; i < shards.size(); ++i) {
    int expected = 0;
    for (const FleetHost& h : hosts) expected += h.shard == shardOf[i];
    ASSERT_TRUE(WaitUntil(
        [&] { return Query(shards[i]->port(), "count(up{job=\"node\"} == 1)", scratch_) == expected; }, seconds(90)))
        << ReadFile(shards[i]->dir().File("log")).substr(0, 20000);
  }
  for (const auto& g : globals) {
    for (const Scenario& s : kScenarios) {
      const std::string probes =
          "job_server:nodeprobe_runner_server_probes:sum{server=\"" + std::string(s.server) + "\"}";
      EXPECT_TRUE(WaitUntil([&] { return Query(g->port(), probes, scratch_) == 2 * Total(s, Hosts); }, seconds(60)))
          << s.what << ": " << Query(g->port(), probes, scratch_) << " runners, not " << 2 * Total(s, Hosts) << "\n"
          << ReadFile(g->dir().File("log")).substr(0, 20000);
    }
  }
  // A few rounds of a healthy fleet: nothing fires.
  std::this_thread::sleep_for(milliseconds(static_cast<long long>(3 * kMinute * 1000)));
  EXPECT_EQ(SumOver(globals, "count(ALERTS)") + SumOver(shards, "count(ALERTS)"), 0);

  // The faults; where the hosts' runs see one one after another, the later
  // hosts follow.
  const double faultsAt = Now();
  const auto spreadStart = std::chrono::steady_clock::now();
  std::vector<std::pair<double, const FleetHost*>> later;
  for (const FleetHost& h : hosts) {
    if (h.faultAfter == 0) {
      WriteHostFile(fleetDir_, h.host, HostFile(recorded[Situation::Refused], h.host, longValid));
    } else if (h.faultAfter > 0) {
      later.emplace_back(h.faultAfter, &h);
    }
  }
  std::sort(later.begin(), later.end());
  for (const auto& [after, h] : later) {
    std::this_thread::sleep_until(spreadStart + milliseconds(static_cast<long long>(after * 1000)));
    WriteHostFile(fleetDir_, h->host, HostFile(recorded[Situation::Refused], h->host, longValid));
  }

  // Until every page and ticket has come and the per-host alerts that the
  // pages hold back fire on the shards. The peer that sent the first page
  // is killed once the other peers have learned, by gossip, of every
  // notification it sent: a cluster tells a notification only at least
  // once, and a peer that dies before its peers know of what it sent has
  // that sent again by the next one, whatever the rules.
  const std::string notifications = fleetDir_.File("notifications");
  std::string killed;
  auto sentBy = [](const std::vector<Notification>& seen, const std::string& sender) {
    return static_cast<int>(
        std::count_if(seen.begin(), seen.end(), [&](const Notification& n) { return n.sender == sender; }));
  };
  auto knownToTheOthers = [&](size_t sender, int sent) {
    for (size_t i = 0; i < peers.size(); ++i) {
      if (i != sender && peers[i] && GossipedNotifications(peerPorts[i], scratch_) < static_cast<double>(sent))
        return false;
    }
    return true;
  };
  auto arrived = [&] {
    const std::vector<Notification> seen = ReadNotifications(notifications);
    const auto firstPage = std::find_if(
        seen.begin(), seen.end(), [](const Notification& n) { return n.receiver == "pager" && n.status == "firing"; });
    for (size_t i = 0; killed.empty() && firstPage != seen.end() && i < peers.size(); ++i) {
      if (!peers[i] || firstPage->sender.find(":" + std::to_string(peerPorts[i])) == std::string::npos) continue;
      // Read again after asking the others: nothing more was sent meanwhile.
      const int sent = sentBy(seen, firstPage->sender);
      if (knownToTheOthers(i, sent) && sentBy(ReadNotifications(notifications), firstPage->sender) == sent) {
        killed = firstPage->sender;
        peers[i].reset();
      }
      break;
    }
    for (const Scenario& s : kScenarios) {
      int pages = 0, tickets = 0;
      for (const Notification& n : seen) {
        if (n.status == "firing" && n.servers == s.server) ++(n.receiver == "pager" ? pages : tickets);
      }
      if (pages < (s.page ? 1 : 0) || tickets < s.tickets) return false;
      const std::string perHost = "count(ALERTS{alertstate=\"firing\",alertname=\"RunnerServerUnreachable\",server=\"" +
                                  std::string(s.server) + "\"})";
      if (s.page && SumOver(shards, perHost) < 2 * Total(s, Faulty)) return false;
    }
    return true;
  };
  EXPECT_TRUE(WaitUntil(arrived, seconds(240))) << "after " << Now() - faultsAt << " s";
  const std::string share = "1 - job_server:nodeprobe_runner_server_unreachable:sum{server=\"" +
                            std::string(kScenarios[1].server) + "\"} / job_server:nodeprobe_runner_server_probes:sum";
  const double shareB = Query(globals[0]->port(), share, scratch_);
  std::this_thread::sleep_for(kSettle);
  const double faultSeconds = Now() - faultsAt;
  EXPECT_FALSE(killed.empty()) << "no page came to kill its sender";

  // Everything mended: every alert ends, and the resolutions come.
  const double mendedAt = Now();
  for (const FleetHost& h : hosts)
    WriteHostFile(fleetDir_, h.host, HostFile(recorded[Situation::Healthy], h.host, longValid));
  EXPECT_TRUE(WaitUntil([&] { return SumOver(globals, "count(ALERTS)") + SumOver(shards, "count(ALERTS)") == 0; },
                        seconds(120)));
  for (const auto& p : peers) {
    if (!p) continue;
    const std::string active = "http://127.0.0.1:" + std::to_string(p->port()) + "/api/v2/alerts?active=true";
    EXPECT_TRUE(WaitUntil([&] { return Get(active, scratch_).starts_with("[]"); }, seconds(60)));
  }
  std::this_thread::sleep_for(kSettle);

  std::printf("scale 1:%.0f, big servers' hosts divided by %d; faults held %.0f min of the fleet\n", kScale, gDivisor,
              faultSeconds / kMinute);
  std::printf("%-42s %-22s %-9s %-9s %s\n", "what happened", "page (min after start)", "resolved", "tickets",
              "page text");
  const std::vector<Notification> all = ReadNotifications(notifications);
  for (const Scenario& s : kScenarios) {
    std::vector<const Notification*> firing, resolved;
    int tickets = 0;
    for (const Notification& n : all) {
      if (n.servers != s.server) continue;
      if (n.receiver == "pager") (n.status == "firing" ? firing : resolved).push_back(&n);
      if (n.receiver != "pager" && n.status == "firing") ++tickets;
    }
    char page[64] = "none";
    if (!firing.empty()) {
      std::snprintf(page, sizeof page, "%d (%d alert) at %.1f", static_cast<int>(firing.size()), firing[0]->alerts,
                    (firing[0]->at - faultsAt) / kMinute);
    }
    std::printf("%-42s %-22s %-9zu %-9d %s\n", s.what, page, resolved.size(), tickets,
                firing.empty() ? "" : firing[0]->descriptions.c_str());
    EXPECT_EQ(tickets, s.tickets) << s.what;
    if (!s.page) {
      EXPECT_TRUE(firing.empty() && resolved.empty()) << s.what;
      continue;
    }
    ASSERT_EQ(firing.size(), 1u) << s.what << "\n" << Told(firing);
    EXPECT_EQ(firing[0]->alerts, 1) << s.what;
    EXPECT_EQ(firing[0]->alertnames, s.page) << s.what;
    EXPECT_EQ(firing[0]->sites, s.pageSite) << s.what;
    // Each runner and host counted once in the text, though the third shard
    // is federated twice.
    EXPECT_NE(firing[0]->descriptions.find(
                  " of the " + std::to_string(2 * (s.pageSite[0] ? Faulty(s, 2) : Total(s, Hosts))) + " runners "),
              std::string::npos)
        << firing[0]->descriptions;
    EXPECT_NE(firing[0]->descriptions.find(" on " + std::to_string(Total(s, Faulty)) + " hosts;"), std::string::npos)
        << firing[0]->descriptions;
    ASSERT_EQ(resolved.size(), 1u) << s.what;
    EXPECT_EQ(resolved[0]->alerts, 1) << s.what;
    EXPECT_GT(resolved[0]->at, mendedAt) << s.what;
    EXPECT_NE(resolved[0]->sender, killed) << s.what;
  }
  std::printf("share of runners reaching %s at the global layer, from the sums: %.4f\n", kScenarios[1].server, shareB);
  EXPECT_NEAR(shareB, 1 - static_cast<double>(Total(kScenarios[1], Faulty)) / Total(kScenarios[1], Hosts), 1e-9);
  if (HasFailure()) {
    for (const auto& p : peers) {
      if (p) std::cout << "Alertmanager log:\n" << ReadFile(p->dir().File("log")).substr(0, 10000) << "\n";
    }
  }
}

}  // namespace

}  // namespace nodeprobe

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s EXAMPLES_DIR RULES FLEET_RULES [gtest flags]\n", argv[0]);
    return 2;
  }
  for (const char* daemon : {nodeprobe::kPrometheus, nodeprobe::kAlertmanager}) {
    if (access(daemon, X_OK) != 0) {
      std::printf("skipped: %s is not installed\n", daemon);
      return 77;
    }
  }
  nodeprobe::gExamples = argv[1];
  nodeprobe::gRulesFile = argv[2];
  nodeprobe::gFleetRulesFile = argv[3];
  if (const char* divisor = std::getenv("NODEPROBE_FLEET_HOSTS_DIVISOR")) {
    nodeprobe::gDivisor = std::max(1, std::atoi(divisor));
  }
  return RUN_ALL_TESTS();
}
