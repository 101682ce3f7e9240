// The real binary on fixture hosts whose programs misbehave: children killed
// while writing, children that close their output early, flood one stream,
// write without end or never end, unit names that look like options, odd
// files among the trusted roots, and a process that is short of
// descriptors. The run must end, say what failed where the report shows
// errors, and never crash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "binary.h"
#include "http_server.h"
#include "private_host_fixture.h"
#include "process_end.h"
#include "report_lines.h"
#include "scripted_server.h"
#include "test_pki.h"

namespace nodeprobe {

namespace {

// A script line that writes `bytes` bytes of "y" to the given descriptor.
std::string Flood(size_t bytes, int fd) {
  return "/usr/bin/head -c " + std::to_string(bytes) + " /dev/zero | /usr/bin/tr '\\0' y >&" + std::to_string(fd) +
         "\n";
}

constexpr size_t kFloodBytes = 32 * 1024 * 1024;

class Faults : public PrivateHostTest {
 protected:
  // A unit whose systemctl runs `script` instead of giving the fixture answer;
  // other units keep the fixture's fake systemctl.
  void ScriptedUnit(const std::string& unit, const std::string& script) {
    host().AddUnit(unit);
    host().AddFakeProgram(unit + ".sh", script);
    const std::string bin = host().binDir();
    if (!std::filesystem::exists(bin + "/systemctl.fixture")) {
      std::filesystem::rename(bin + "/systemctl", bin + "/systemctl.fixture");
    }
    host().AddFakeProgram("systemctl", "s=" + bin +
                                           "/\"$2\".sh\n"
                                           "if [ -x \"$s\" ]; then exec \"$s\"; fi\n"
                                           "exec " +
                                           bin + "/systemctl.fixture \"$@\"\n");
  }

  RunOutput RunChecked(RunOptions options = {}) {
    RunOutput result = host().Run({}, std::move(options));
    EXPECT_FALSE(result.timedOut) << "the run did not end";
    EXPECT_TRUE(result.exited()) << result.Describe() << "\n" << result.err;
    EXPECT_EQ(result.err, "");
    return result;
  }
};

struct KilledCase {
  const char* name;
  int signal;
  const char* signalText;
};

void PrintTo(const KilledCase& c, std::ostream* os) { *os << c.name; }

class DiskReportKilled : public Faults, public testing::WithParamInterface<KilledCase> {};

// df dies in the middle of its report: the failure line names the signal and
// keeps what df wrote to standard error, and the run ends with status 1.
TEST_P(DiskReportKilled, ReportsTheSignal) {
  const KilledCase& c = GetParam();
  host().AddFakeProgram("df",
                        "printf 'Filesystem      Size\\n/dev/vda1   '\n"
                        "printf 'df: going down\\n' >&2\n"
                        "kill -" +
                            std::to_string(c.signal) +
                            " $$\n"
                            "printf 'never written\\n'\n");
  RunOutput result = RunChecked();
  EXPECT_EQ(result.out, kDiskBanner + "check disk  err signal: " + c.signalText + " df: going down\n \n");
  EXPECT_EQ(result.exitCode(), 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, DiskReportKilled,
                         testing::Values(KilledCase{"Kill", 9, "killed"}, KilledCase{"Term", 15, "terminated"},
                                         KilledCase{"Hangup", 1, "hangup"}),
                         [](const testing::TestParamInfo<KilledCase>& p) { return p.param.name; });

TEST_F(Faults, ListingKilledWhileWriting) {
  host().AddFakeProgram("ls", "printf 'be-a-runner.service\\n'\nkill -9 $$\n");
  RunOutput result = RunChecked();
  EXPECT_EQ(result.out, kHead + "check runner service err signal: killed  \n");
  EXPECT_EQ(result.exitCode(), 1);
}

// grep's failure is reported and the walk goes over what it collected, the
// cut-off last name included.
TEST_F(Faults, GrepKilledWhileWriting) {
  host().AddFakeProgram("grep", "/bin/cat >/dev/null\nprintf 'be-a-runner.service\\nbe-b-run'\nkill -9 $$\n");
  host().AddRunningUnit("be-a-runner.service");
  RunOutput result = RunChecked();
  EXPECT_EQ(result.out, kHead + "grep run error signal: killed \n" + Active("be-a-runner.service") +
                            NotRunning("be-b-run") + kClosing);
  EXPECT_EQ(result.exitCode(), 0);
}

// A systemctl that has already printed "active (running)" but is then killed
// counts as failed; the next unit is still checked.
TEST_F(Faults, StatusKilledAfterSayingRunning) {
  ScriptedUnit("be-a-runner.service", "printf '     Active: active (running) since Mon\\n'\nkill -9 $$\n");
  host().AddRunningUnit("be-b-runner.service");
  RunOutput result = RunChecked();
  EXPECT_EQ(result.out, kHead + NotRunning("be-a-runner.service") + Active("be-b-runner.service") + kClosing);
  EXPECT_EQ(result.exitCode(), 0);
}

// df closes both outputs, goes on for a while and then leaves a mark: the run
// has waited for it (the mark is there once the run is over) and shows the
// report as usual.
TEST_F(Faults, ChildClosesItsOutputEarlyButKeepsRunning) {
  std::string mark = host().dir() + "/df-finished";
  host().AddFakeProgram("df", std::string("printf '%s' '") + PrivateHost::DiskReport() +
                                  "'\nexec >&- 2>&-\n/bin/sleep 1\n: > '" + mark + "'\n");
  RunOutput result = RunChecked();
  EXPECT_EQ(result.out, kHead + "grep run error exit status 1 \n" + kClosing);
  struct stat status {};
  EXPECT_EQ(stat(mark.c_str(), &status), 0) << "the run ended before df did";
}

// Each stream in turn carries far more than a pipe holds while the other one
// still has to be read: nothing stalls and the small stream arrives whole.
TEST_F(Faults, ChildFloodsOneStreamWhileTheOtherIsRead) {
  host().AddFakeProgram("df", Flood(kFloodBytes, 2) + std::string("printf '%s' '") + PrivateHost::DiskReport() + "'\n");
  ScriptedUnit("be-err-runner.service", "printf '     Active: active (running)\\n'\n" + Flood(kFloodBytes, 2));
  ScriptedUnit("be-out-runner.service", Flood(kFloodBytes, 1) +
                                            "printf '\\n     Active: active (running)\\n'\n"
                                            "printf 'warning\\n' >&2\n");
  RunOutput result = RunChecked();
  EXPECT_EQ(result.out, kHead + Active("be-err-runner.service") + Active("be-out-runner.service") + kClosing);
  EXPECT_EQ(result.exitCode(), 0);
}

struct LimitCase {
  const char* name;
  int openFiles;
  std::string expected;
  int exitCode;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class DescriptorLimit : public Faults, public testing::WithParamInterface<LimitCase> {};

// Too few descriptors for a step's pipes: the step's own error line where the
// report has one, with the system's text.
TEST_P(DescriptorLimit, ReportsTheStepThatRanOut) {
  const LimitCase& c = GetParam();
  // The shell keeps a script open on descriptor 10 or above, which these
  // limits forbid: here df is the host's `true`, which prints nothing.
  std::filesystem::remove(host().binDir() + "/df");
  std::filesystem::create_symlink("/bin/true", host().binDir() + "/df");
  host().AddRunningUnit("be-a-runner.service");
  RunOptions options;
  options.openFileLimit = c.openFiles;
  RunOutput result = RunChecked(options);
  EXPECT_EQ(result.out, c.expected);
  EXPECT_EQ(result.exitCode(), c.exitCode);
}

// df reads /dev/null and writes two pipes: 0-2 plus five descriptors; at 5
// only /dev/null and no pipe fits. (Not 4: the sanitizers' runtime itself
// needs a pipe now and then.) grep also reads a pipe, so it needs one more
// than df and ls.
INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimit,
                         testing::Values(LimitCase{"NoRoomForDiskPipes", 5,
                                                   kDiskBanner + "check disk  err pipe2: too many open files  \n", 1},
                                         LimitCase{"NoRoomForGrepPipes", 8,
                                                   kDiskBanner + "check disk output \n \n" + kRunnerBanner +
                                                       "grep run error pipe2: too many open files \n" + kClosing,
                                                   0}),
                         [](const testing::TestParamInfo<LimitCase>& p) { return p.param.name; });

// Few descriptors to spare: a run over many units gives the same report as
// without a limit, so no step leaves a descriptor behind. A step takes six
// (three pipes); the fake programs' shell keeps its script on descriptor 10
// and saves one more for a redirection, hence 12.
TEST_F(Faults, TightDescriptorLimitLeavesTheReportUnchanged) {
  for (int i = 0; i < 6; ++i) {
    std::string unit = "be-r" + std::to_string(i) + "-runner.service";
    if (i % 2 == 0) {
      host().AddRunningUnit(unit);
      host().WriteRunnerConfig("be-r" + std::to_string(i) + "-runner", "url: http://127.0.0.1:1\n");
    } else {
      host().AddUnit(unit);
    }
  }
  RunOutput free = RunChecked();
  RunOptions options;
  options.openFileLimit = 12;
  RunOutput tight = RunChecked(options);
  EXPECT_EQ(tight.out, free.out);
  EXPECT_EQ(tight.exitCode(), 0);
}

// A run always finishes. A configuration file linked to /dev/zero makes cat
// write without end: its output is cut off at the size limit, the walk goes
// on and the run stays within a 2 GiB address space (the sanitizers' runtimes
// need far more address space, so they run without that limit).
TEST_F(Faults, EndlessOutputIsCutOff) {
  host().AddRunningUnit("be-a-runner.service");
  host().AddRunningUnit("be-b-runner.service");
  host().WriteRunnerConfig("be-a-runner", "");
  const std::string config = host().RunnerConfigPath("be-a-runner");
  std::filesystem::remove(config);
  std::filesystem::create_symlink("/dev/zero", config);
  RunOptions options;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  options.addressSpaceLimit = 2ULL << 30;
#endif
  RunOutput result = RunChecked(options);
  EXPECT_EQ(result.out, kHead + Active("be-a-runner.service") + Active("be-b-runner.service") + kClosing);
  EXPECT_EQ(result.exitCode(), 0);
}

// Children that never end, in a build of the command whose outside commands
// have a time limit of a few seconds: each step is ended and followed by its
// usual line, and the run reaches its closing line.
TEST_F(Faults, ChildrenThatNeverEndAreStopped) {
  // A configuration file that is a FIFO: cat waits for a writer for ever.
  host().AddRunningUnit("be-a-runner.service");
  host().WriteRunnerConfig("be-a-runner", "");
  const std::string config = host().RunnerConfigPath("be-a-runner");
  std::filesystem::remove(config);
  ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
  // A systemctl that never answers counts as not running.
  ScriptedUnit("be-b-runner.service", "exec /bin/sleep 1000\n");
  host().AddRunningUnit("be-c-runner.service");
  RunOutput result = host().RunWithShortLimits();
  EXPECT_FALSE(result.timedOut) << "the run did not end";
  EXPECT_EQ(result.out, kHead + Active("be-a-runner.service") + NotRunning("be-b-runner.service") +
                            Active("be-c-runner.service") + kClosing);
  EXPECT_EQ(result.exitCode(), 0) << result.Describe() << "\n" << result.err;
}

// df has exited, but a child it left in the background holds its output
// open: the limit ends both, and the disk report fails.
TEST_F(Faults, BackgroundChildHoldingTheOutputIsStopped) {
  const std::string pidFile = host().dir() + "/background.pid";
  host().AddFakeProgram("df", std::string("printf '%s' '") + PrivateHost::DiskReport() +
                                  "'\n"
                                  "/bin/sleep 1000 &\n"
                                  "echo $! > '" +
                                  pidFile + "'\n");
  RunOutput result = host().RunWithShortLimits();
  EXPECT_FALSE(result.timedOut) << "the run did not end";
  EXPECT_EQ(result.out, kDiskBanner + "check disk  err signal: killed (time limit of " +
                            std::to_string(kShortCommandTimeLimitSeconds) + "s passed)  \n");
  EXPECT_EQ(result.exitCode(), 1);
  std::string pid;
  std::getline(std::ifstream(pidFile), pid);
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(ProcessEnds(std::stoi(pid))) << "df's background child lives on";
}

// A listed name that begins with "-" reaches systemctl after "--", never as
// an option; the report shows it as listed, and other names go unchanged.
TEST_F(Faults, NameThatLooksLikeAnOption) {
  host().AddRunningUnit("-Hrunner-be-b.service");
  host().AddUnit("-runner-be-c.service");
  host().AddRunningUnit("be-d-runner.service");
  RunOutput result = RunChecked();
  EXPECT_EQ(result.out, kHead + Active("-Hrunner-be-b.service") + NotRunning("-runner-be-c.service") +
                            Active("be-d-runner.service") + kClosing);
  EXPECT_EQ(host().SystemctlCalls(),
            (std::vector<std::string>{"-- -Hrunner-be-b.service", "-- -runner-be-c.service", "be-d-runner.service"}));
}

// Servers and proxies that fail in the middle of an answer. The first runner's
// server misbehaves and gets the hint line; the second one's answers, so the
// run visibly goes on past the failure.
namespace network {

std::string Hint(const std::string& buildUrl) { return NetworkHint(buildUrl + kProbePath); }

std::string Plain(int port) { return "http://127.0.0.1:" + std::to_string(port); }

const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct Misbehaving {
  std::string buildUrl;                  // of the misbehaving runner
  std::vector<std::string> environment;  // for the run
};

class NetworkFaults : public Faults {
 protected:
  void Arrange() override {
    ASSERT_NE(healthy_.port(), 0);
    host().AddRunningUnit("be-a-runner.service");
    host().AddRunningUnit("be-b-runner.service");
    host().WriteRunnerConfig("be-b-runner", "url: " + Plain(healthy_.port()) + "\n");
  }

  // Runs with the first runner's server at buildUrl; the report must show the
  // hint for it alone, and the run end normally.
  void ExpectHintFor(const Misbehaving& setup) {
    host().WriteRunnerConfig("be-a-runner", "url: " + setup.buildUrl + "\n");
    RunOutput result = host().Run(setup.environment);
    EXPECT_FALSE(result.timedOut) << "the run did not end";
    EXPECT_EQ(result.exitCode(), 0) << result.Describe() << "\n" << result.err;
    EXPECT_EQ(result.out,
              kHead + Active("be-a-runner.service") + Hint(setup.buildUrl) + Active("be-b-runner.service") + kClosing)
        << result.err;
    EXPECT_GE(healthy_.requests(), 1);
  }

  ScriptedServer healthy_{kOk};
};

TEST_F(NetworkFaults, ServerResetsTheConnectionMidHeaders) {
  ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Ty", /*reset=*/true);
  ExpectHintFor({Plain(server.port()), {}});
}

// A scripted server's whole answer, named for the test's label.
struct ReplyCase {
  const char* name;
  const char* reply;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class MalformedResponse : public NetworkFaults, public testing::WithParamInterface<ReplyCase> {};

TEST_P(MalformedResponse, CountsAsUnreachable) {
  ScriptedServer server(GetParam().reply);
  ExpectHintFor({Plain(server.port()), {}});
}

INSTANTIATE_TEST_SUITE_P(StatusLines, MalformedResponse,
                         testing::Values(ReplyCase{"NotHttp", "HTTX/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
                                         ReplyCase{"StatusNotANumber", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n"},
                                         ReplyCase{"NoStatusLine", "Content-Length: 0\r\n\r\n"},
                                         ReplyCase{"ClosedWithoutAnswer", ""}),
                         [](const testing::TestParamInfo<ReplyCase>& p) { return p.param.name; });

// Every answer sends the client back to the same place: it gives up after ten
// requests.
TEST_F(NetworkFaults, RedirectLoop) {
  ScriptedServer server("HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  ExpectHintFor({Plain(server.port()) + "/loop", {}});
  EXPECT_EQ(server.requests(), 10);
}

class ProxyRefusesConnect : public NetworkFaults, public testing::WithParamInterface<ReplyCase> {};

// Loopback addresses never go through a proxy, so the server has a name.
TEST_P(ProxyRefusesConnect, CountsAsUnreachable) {
  ScriptedServer proxy(GetParam().reply);
  ExpectHintFor({"https://server.test:8443", {"https_proxy=" + Plain(proxy.port())}});
  EXPECT_EQ(proxy.requests(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProxyRefusesConnect,
    testing::Values(ReplyCase{"AuthenticationRequired",
                              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                              "realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n"},
                    ReplyCase{"BadGateway", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"}),
    [](const testing::TestParamInfo<ReplyCase>& p) { return p.param.name; });

// One root signs both servers' certificates, made alike but for their
// validity; only the expired one fails.
TEST_F(NetworkFaults, ExpiredServerCertificate) {
  TestPki pki;
  const std::vector<std::string> loopback = {"IP:127.0.0.1", "DNS:localhost"};
  const std::string expired = pki.MakeExpiredLeaf("expired", loopback);
  const std::string valid = pki.MakeLeaf("valid", loopback);
  HttpServer expiredServer(HttpServer::Options{expired + ".pem", expired + ".key", 200});
  HttpServer validServer(HttpServer::Options{valid + ".pem", valid + ".key", 200});
  ASSERT_NE(expiredServer.port(), 0);
  ASSERT_NE(validServer.port(), 0);
  const std::string trustRoot = "SSL_CERT_FILE=" + pki.caFile();
  ExpectHintFor({"https://127.0.0.1:" + std::to_string(expiredServer.port()), {trustRoot}});

  host().WriteRunnerConfig("be-a-runner", "url: https://127.0.0.1:" + std::to_string(validServer.port()) + "\n");
  RunOutput control = host().Run({trustRoot});
  EXPECT_EQ(control.out, kHead + Active("be-a-runner.service") + Active("be-b-runner.service") + kClosing)
      << control.err;
}

// A trusted-root directory that holds a FIFO and an empty file beside the
// root, named twice and also as the root file: nothing blocks, the root is
// found and the server is reached.
TEST_F(NetworkFaults, OddFilesAmongTheTrustedRoots) {
  TestPki pki;
  HttpServer server(HttpServer::Options{pki.serverCert(), pki.serverKey(), 200});
  ASSERT_NE(server.port(), 0);
  const std::string certs = host().dir() + "/certs";
  std::filesystem::create_directory(certs);
  ASSERT_EQ(mkfifo((certs + "/fifo").c_str(), 0600), 0);
  std::ofstream(certs + "/empty.pem").flush();
  std::filesystem::copy_file(pki.caFile(), certs + "/root.pem");
  host().WriteRunnerConfig("be-a-runner", "url: https://127.0.0.1:" + std::to_string(server.port()) + "\n");
  RunOutput result = host().Run({"SSL_CERT_FILE=" + certs + "/fifo", "SSL_CERT_DIR=" + certs + ":" + certs});
  EXPECT_FALSE(result.timedOut) << "the run did not end";
  EXPECT_EQ(result.out, kHead + Active("be-a-runner.service") + Active("be-b-runner.service") + kClosing) << result.err;
  EXPECT_EQ(server.RequestHeads().size(), 1u);
}

}  // namespace network

}  // namespace

}  // namespace nodeprobe
