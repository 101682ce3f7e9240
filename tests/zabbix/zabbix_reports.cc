// The reports of the Zabbix test's hosts, each written by a real
// nodeprobe-metrics run on a fixture host: healthy, a runner down, a server
// unreachable, a certificate ending in 10 days, a unit whose name holds
// quotes and a '$', and a run whose disk report and listing both failed. Each test writes OUT_DIR/<host>.json.
//
// Usage: nodeprobe_zabbix_reports OUT_DIR [gtest flags]
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "http_server.h"
#include "private_host_fixture.h"
#include "refusing_port.h"
#include "test_pki.h"

namespace nodeprobe {

namespace {

std::string gOutDir;

// What the fake `systemctl show` answers for a unit.
std::string ShowText(const std::string& load, const std::string& active, const std::string& sub, int restarts,
                     std::time_t activeSince) {
  return "LoadState=" + load + "\nActiveState=" + active + "\nSubState=" + sub +
         "\nNRestarts=" + std::to_string(restarts) + "\nActiveEnterTimestamp=@" + std::to_string(activeSince) + "\n";
}

class ZabbixReport : public PrivateHostTest {
 protected:
  // The root lives long, so that a chain ends when its leaf does.
  static constexpr int kRootDays = 400;
  static constexpr std::time_t kDay = 24 * 60 * 60;

  // A running runner, up for a day without a restart, probing url.
  void Running(const std::string& unit, const std::string& url) {
    RunningRestarted(unit, url, 0, std::time(nullptr) - kDay);
  }
  void RunningRestarted(const std::string& unit, const std::string& url, int restarts, std::time_t activeSince) {
    host().AddRunningUnit(unit);
    host().SetUnitProperties(unit, ShowText("loaded", "active", "running", restarts, activeSince));
    host().WriteRunnerConfig(unit.substr(0, unit.size() - std::string(".service").size()), "url: " + url + "\n");
  }

  // An https server whose certificate ends in days.
  std::unique_ptr<HttpServer> TlsServer(const std::string& name, int days) {
    const std::string leaf = pki_.SignLeaf(name, "server", {"IP:127.0.0.1"}, days);
    return std::make_unique<HttpServer>(HttpServer::Options{leaf + ".pem", leaf + ".key", 200});
  }

  void Record(const std::string& name, int exitCode = 0) {
    const std::string textfiles = ScratchDirectory("textfile");
    const std::string report = gOutDir + "/" + name + ".json";
    RunOutput run =
        host().RunMetrics({"--textfile-dir", textfiles, "--report-file", report}, {"SSL_CERT_FILE=" + pki_.caFile()});
    ASSERT_TRUE(run.exited()) << run.Describe();
    EXPECT_EQ(run.exitCode(), exitCode) << run.out << run.err;
    std::printf("%s: %s\n", name.c_str(), report.c_str());
  }

  TestPki pki_{kRootDays};
  HttpServer plain_;
};

TEST_F(ZabbixReport, Healthy) {
  auto tls = TlsServer("far", 200);
  Running("be-ok-runner.service", plain_.Url(""));
  Running("be-tls-runner.service", tls->Url(""));
  host().AddUnit("be-masked-runner.service");
  host().SetUnitStatus("be-masked-runner.service",
                       "* be-masked-runner.service\n     Loaded: masked (Reason: Unit be-masked-runner.service is "
                       "masked.)\n     Active: inactive (dead)\n",
                       3);
  host().SetUnitProperties("be-masked-runner.service", ShowText("masked", "inactive", "dead", 0, 0));
  Record("healthy");
}

TEST_F(ZabbixReport, RunnerDown) {
  Running("be-ok-runner.service", plain_.Url(""));
  host().AddStoppedUnit("be-down-runner.service");
  host().SetUnitProperties("be-down-runner.service",
                           ShowText("loaded", "failed", "failed", 3, std::time(nullptr) - 2 * kDay));
  Record("runner-down");
}

TEST_F(ZabbixReport, ServerUnreachable) {
  RefusingPort refusing;
  Running("be-ok-runner.service", plain_.Url(""));
  Running("be-far-runner.service", "http://127.0.0.1:" + std::to_string(refusing.port()));
  Record("unreachable");
}

TEST_F(ZabbixReport, CertificateEndsSoon) {
  auto tls = TlsServer("soon", 10);
  Running("be-tls-runner.service", tls->Url(""));
  Record("certificate");
}

// Quotes break a JSONPath that holds the name unescaped, and "$1" in a
// trigger's name is a positional macro. Restarted a minute ago, and its
// server fails.
TEST_F(ZabbixReport, QuotedName) {
  RunningRestarted("be-\"q'$1\"-runner.service", plain_.Url("/status/502"), 2, std::time(nullptr) - 60);
  Record("quoted");
}

TEST_F(ZabbixReport, StepsFail) {
  host().AddFixedProgram("df", "", "df: cannot read table of mounted file systems\n", 1);
  host().RemoveUnitDirectory();
  Record("incomplete", 1);
}

}  // namespace

}  // namespace nodeprobe

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [gtest flags]\n", argv[0]);
    return 2;
  }
  nodeprobe::gOutDir = argv[1];
  return RUN_ALL_TESTS();
}
