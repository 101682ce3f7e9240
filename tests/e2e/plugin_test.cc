// check_nodeprobe on the JSON report of a real nodeprobe-metrics run on a
// fixture host: the states it decides and the status line it prints from
// what the run wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "binary.h"
#include "http_server.h"
#include "private_host.h"
#include "refusing_port.h"
#include "run_program.h"
#include "test_pki.h"

namespace nodeprobe {

namespace {

// What the fake `systemctl show` prints for a unit.
std::string Properties(const std::string& active, const std::string& sub, int restarts, std::int64_t since) {
  return "LoadState=loaded\nActiveState=" + active + "\nSubState=" + sub + "\nNRestarts=" + std::to_string(restarts) +
         "\nActiveEnterTimestamp=@" + std::to_string(since) + "\n";
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class PluginOnARealReport : public PrivateHostTest {
 protected:
  void SetUp() override {
    PrivateHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host().StandardPrograms();
    for (const std::string& name : TestHostNames()) host().AddHost("127.0.0.1", name);
    report_ = host().dir() + "/report.json";
  }

  void Running(const std::string& runner, const std::string& server, int restarts, std::int64_t since) {
    host().AddRunningUnit(runner + "-runner.service");
    host().SetUnitProperties(runner + "-runner.service", Properties("active", "running", restarts, since));
    host().WriteRunnerConfig(runner + "-runner", "url: " + server + "\n");
  }

  // Runs nodeprobe-metrics, then the plugin on the report it wrote.
  RunOutput Check(const std::vector<std::string>& format = {}, const std::vector<std::string>& environment = {}) {
    std::filesystem::create_directory(host().dir() + "/textfile");
    RunOutput metrics =
        host().RunMetrics({"--textfile-dir", host().dir() + "/textfile", "--report-file", report_}, environment);
    EXPECT_EQ(metrics.err, "");
    RunOptions options;
    options.arguments = {"--report", report_};
    options.arguments.insert(options.arguments.end(), format.begin(), format.end());
    options.environment = {"PATH=/usr/bin:/bin"};
    options.limit = std::chrono::seconds(30);
    return RunProgram(CheckNodeprobeBinary(), options);
  }

  static std::string StatusText(const std::string& output) {
    const std::string line = output.substr(0, output.find('\n'));
    return line.substr(0, line.find(" | "));
  }

  std::string report_;
};

// Every kind of finding that pages: a stopped runner, one whose server
// refuses, one whose server answers 502, beside a healthy one.
TEST_F(PluginOnARealReport, CriticalHost) {
  HttpServer web;
  RefusingPort refusing;
  const std::string server = "http://probe.test:" + std::to_string(web.port());
  const std::string closed = "http://probe.test:" + std::to_string(refusing.port());
  const std::int64_t longAgo = NowSeconds() - 86400;
  Running("be-ok", server + "/status/200", 0, longAgo);
  Running("be-bad", "http://user:secret@probe.test:" + std::to_string(web.port()) + "/status/502", 0, longAgo);
  Running("be-down", closed, 0, longAgo);
  host().AddStoppedUnit("be-stopped-runner.service");
  host().SetUnitProperties("be-stopped-runner.service", Properties("failed", "failed", 2, longAgo));

  RunOutput nagios = Check();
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

  RunOutput checkmk = Check({"--format", "checkmk"});
  EXPECT_EQ(checkmk.exitCode(), 2);
  EXPECT_NE(checkmk.out.find("\n0 \"nodeprobe be-ok-runner.service\" restarts=0 running, server " + server +
                             " answered 200\n"),
            std::string::npos)
      << checkmk.out;
}

// A runner that systemd has just restarted, and a server certificate that
// ends in three days (the test CA's), are warnings; both servers answer.
TEST_F(PluginOnARealReport, WarningHost) {
  TestPki pki;
  HttpServer web;
  HttpServer tls(HttpServer::Options{pki.serverCert(), pki.serverKey(), 200});
  Running("be-ok", "http://probe.test:" + std::to_string(web.port()) + "/status/200", 3, NowSeconds() - 30);
  Running("be-tls", "https://probe.test:" + std::to_string(tls.port()), 0, NowSeconds() - 86400);
  RunOutput run = Check({}, {"SSL_CERT_FILE=" + pki.caFile()});
  EXPECT_EQ(run.exitCode(), 1) << run.Describe() << run.out;
  EXPECT_EQ(StatusText(run.out),
            "NODEPROBE WARNING - 1 runner restarted recently (be-ok-runner.service), 1 certificate ending within 14 "
            "days (https://probe.test:" +
                std::to_string(tls.port()) + ")");
}

}  // namespace
}  // namespace nodeprobe
