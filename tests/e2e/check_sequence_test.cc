// The real binary on fixture hosts: the whole report, byte for byte, and the
// exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "private_host_fixture.h"
#include "refusing_port.h"
#include "report_lines.h"

namespace nodeprobe {

namespace {

// Deleting a program from the host's bin directory either leaves it missing, so the run reports
// the exec error, or makes room for a replacement added under the same name.
void RemoveProgram(PrivateHost& host, const std::string& name) { std::filesystem::remove(host.binDir() + "/" + name); }

// One parameterized case: arrange prepares the fixture host, the run's whole standard output must
// equal expected, and its exit status must equal exitCode.
struct ReportCase {
  const char* name;
  std::function<void(PrivateHost&)> arrange;  // on top of StandardPrograms()
  std::string expected;                       // the whole standard output
  // In these cases it is 1 only when df or ls fails; grep failures and stopped units still give 0.
  int exitCode;
};

// Keeps test names readable: the case's name instead of its bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// A failing df ends the report right after kDiskBanner, and a failing ls ends it without kClosing,
// so those cases build no unit lines.
const ReportCase kReportCases[] = {
    {"NoRunnerEntries",
     [](PrivateHost& host) {
       // Neither entry contains "runner", so grep matches nothing and exits 1; the report gives
       // that status with empty output, and the run still exits 0.
       host.AddUnit("ssh.service");
       host.AddUnitDirectory("multi-user.target.wants");
     },
     kHead + "grep run error exit status 1 \n" + kClosing, 0},
    {"EmptyUnitDirectory", [](PrivateHost&) {}, kHead + "grep run error exit status 1 \n" + kClosing, 0},
    {"StoppedAndRunningInListingOrder",
     [](PrivateHost& host) {
       // Made out of order: the report follows the order in which ls lists.
       host.AddRunningUnit("zz-be-c-runner.service");
       host.AddStoppedUnit("be-a-runner.service");
       host.AddRunningUnit("Be-b-runner.service");
       // Left out of the report because grep does not match it.
       host.AddUnit("other.service");
     },
     kHead + Active("Be-b-runner.service") + NotRunning("be-a-runner.service") + Active("zz-be-c-runner.service") +
         kClosing,
     0},
    {"StatusWithoutActiveRunning",
     [](PrivateHost& host) {
       // Exit status 0 without "active (running)" prints no line at all for this unit.
       host.AddUnit("a-runner.service");
       host.SetUnitStatus("a-runner.service", "     Active: active (exited) since Mon\n", 0);
       host.AddUnit("b-runner.service");
       // The phrase counts wherever it appears in the status text, even in a log line, so this
       // unit is reported as active.
       host.SetUnitStatus("b-runner.service", "Jan 01 runner[1]: was active (running) before\n", 0);
     },
     kHead + Active("b-runner.service") + kClosing, 0},
    {"FailedStatusOutputNotLookedAt",
     [](PrivateHost& host) {
       host.AddUnit("a-runner.service");
       // systemctl exits 1, so the unit is reported as not running although its text says it is
       // running.
       host.SetUnitStatus("a-runner.service", PrivateHost::RunningStatus("a-runner.service"), 1);
     },
     kHead + NotRunning("a-runner.service") + kClosing, 0},
    {"DirectoryEntryGoesToSystemctl", [](PrivateHost& host) { host.AddUnitDirectory("runner.service.d"); },
     kHead + NotRunning("runner.service.d") + kClosing, 0},
    {"CapitalRunnerNotListed",
     [](PrivateHost& host) {
       // grep matches "runner" case-sensitively, so neither of these first two units is listed.
       host.AddRunningUnit("Runner.service");
       host.AddRunningUnit("be-x-RUNNER.service");
       host.AddStoppedUnit("be-y-runner.service");
     },
     kHead + NotRunning("be-y-runner.service") + kClosing, 0},
    {"EmptyPiecesSkipped",
     [](PrivateHost& host) {
       host.AddRunningUnit("a-runner.service");
       host.AddStoppedUnit("b-runner.service");
       RemoveProgram(host, "grep");
       // The blank line between the names is skipped, and the last name counts even without a
       // final newline.
       host.AddFixedProgram("grep", "a-runner.service\n\nb-runner.service", "", 0);
     },
     kHead + Active("a-runner.service") + NotRunning("b-runner.service") + kClosing, 0},
    {"GrepFailingWalksWhatItPrinted",
     [](PrivateHost& host) {
       host.AddStoppedUnit("a-runner.service");
       RemoveProgram(host, "grep");
       // The error line holds the exit status and grep's standard error, and the walk then covers
       // the names grep printed.
       host.AddFixedProgram("grep", "a-runner.service\n", "grep: read error\n", 2);
     },
     kHead + "grep run error exit status 2 grep: read error\n\n" + NotRunning("a-runner.service") + kClosing, 0},
    {"GrepMissing",
     [](PrivateHost& host) {
       host.AddStoppedUnit("a-runner.service");
       // Without grep no unit is walked, although a-runner exists.
       RemoveProgram(host, "grep");
     },
     kHead + "grep run error exec: \"grep\": executable file not found in $PATH \n" + kClosing, 0},
    {"DiskReportFailsWithMessage",
     [](PrivateHost& host) {
       host.AddStoppedUnit("a-runner.service");
       // The error line carries df's standard error after its exit status; the report stops after
       // the disk banner.
       host.AddFixedProgram("df", "Filesystem Size\n",
                            "df: cannot read table of mounted file systems: No such file or directory\n", 1);
     },
     kDiskBanner + "check disk  err exit status 1 df: cannot read table of mounted file systems: No such "
                   "file or directory\n \n",
     1},
    {"DiskReportFailsSilently", [](PrivateHost& host) { host.AddFixedProgram("df", "", "", 1); },
     kDiskBanner + "check disk  err exit status 1  \n", 1},
    {"DiskReportKilled", [](PrivateHost& host) { host.AddFakeProgram("df", "kill -TERM $$\n"); },
     kDiskBanner + "check disk  err signal: terminated  \n", 1},
    {"DfMissing", [](PrivateHost& host) { RemoveProgram(host, "df"); },
     kDiskBanner + "check disk  err exec: \"df\": executable file not found in $PATH  \n", 1},
    {"UnitDirectoryMissing", [](PrivateHost& host) { host.RemoveUnitDirectory(); },
     kHead + "check runner service err exit status 2 ls: cannot access '/etc/systemd/system': No "
             "such file or directory\n \n",
     1},
    {"LsMissing", [](PrivateHost& host) { RemoveProgram(host, "ls"); },
     kHead + "check runner service err exec: \"ls\": executable file not found in $PATH  \n", 1},
    {"RunningWithoutNetworkCheckToDo",
     [](PrivateHost& host) {
       // No configuration file; no runner name in the unit name; url lines
       // without "http": nothing is printed for any of them.
       host.AddRunningUnit("be-a-runner.service");
       // Without "be-" in the unit name no runner name is cut, so no configuration is read.
       host.AddRunningUnit("plain-runner.service");
       host.AddRunningUnit("be-c-runner.service");
       // The url line lacks "http", so no server address is taken and no hint follows.
       host.WriteRunnerConfig("be-c-runner", "name: c\nurl: ftp://server\n");
     },
     kHead + Active("be-a-runner.service") + Active("be-c-runner.service") + Active("plain-runner.service") + kClosing,
     0},
};

// Combines the private-host fixture with the ReportCase parameter.
class CheckSequence : public PrivateHostTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(CheckSequence, PrintsWholeReport) {
  GetParam().arrange(host());
  RunOutput run = host().Run();
  EXPECT_EQ(run.out, GetParam().expected);
  // On a mismatch, the run's description and its standard error explain why.
  EXPECT_EQ(run.exitCode(), GetParam().exitCode) << run.Describe() << "\nstderr: " << run.err;
  EXPECT_EQ(run.err, "");
}

// The generator names each test after its case, so case names must be unique and valid test names.
INSTANTIATE_TEST_SUITE_P(Hosts, CheckSequence, ::testing::ValuesIn(kReportCases),
                         [](const ::testing::TestParamInfo<ReportCase>& param) {
                           return std::string(param.param.name);
                         });

using CheckSequenceHost = PrivateHostTest;

TEST_F(CheckSequenceHost, UnreachableServerHintFollowsItsActiveLine) {
  RefusingPort refusing;
  // Port 0 means no refusing listener could be set up.
  ASSERT_NE(refusing.port(), 0);
  const std::string server = "http://127.0.0.1:" + std::to_string(refusing.port());
  // The runner name is cut from "be-" to ".service", giving be-abc-runner, whose configuration is
  // written below.
  host().AddRunningUnit("x-be-abc-runner.service");
  host().AddStoppedUnit("y-runner.service");
  host().WriteRunnerConfig("be-abc-runner", "name: abc\nurl: " + server + "\n");
  RunOutput run = host().Run();
  // The hint for the unreachable server comes after its unit's active line and before the next
  // unit's line.
  EXPECT_EQ(run.out, kHead + Active("x-be-abc-runner.service") + NetworkHint(server + kProbePath) +
                         NotRunning("y-runner.service") + kClosing);
  EXPECT_EQ(run.exitCode(), 0) << run.Describe() << "\nstderr: " << run.err;
}

// Standard descriptors closed at start: the report goes where it can and the
// run is complete.
TEST_F(CheckSequenceHost, RunsWithStandardDescriptorsClosed) {
  host().AddStoppedUnit("a-runner.service");
  host().AddRunningUnit("b-runner.service");
  const std::string expected = kHead + NotRunning("a-runner.service") + Active("b-runner.service") + kClosing;

  RunOptions inputAndErrorsClosed;
  inputAndErrorsClosed.closeStdin = true;
  inputAndErrorsClosed.closeStderr = true;
  // With standard input and standard error closed, the report on standard output is still
  // complete.
  RunOutput run = host().Run({}, inputAndErrorsClosed);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exitCode(), 0) << run.Describe();

  RunOptions outputClosed;
  outputClosed.stdoutMode = StdoutMode::Closed;
  // No output can be checked here; the systemctl calls show that the run still walked every unit.
  run = host().Run({}, outputClosed);
  EXPECT_EQ(run.exitCode(), 0) << run.Describe() << "\nstderr: " << run.err;
  EXPECT_EQ(run.err, "");
  // Two runs over two units make four status queries.
  EXPECT_EQ(host().SystemctlCalls().size(), 4u) << "both runs walk both units";
}

TEST_F(CheckSequenceHost, OutputWithoutReaderEndsRunAtOnce) {
  host().AddStoppedUnit("a-runner.service");
  RunOptions noReader;
  noReader.stdoutMode = StdoutMode::NoReader;
  // The first write fails, so the run exits 1 before any unit's status is asked.
  RunOutput run = host().Run({}, noReader);
  EXPECT_EQ(run.exitCode(), 1) << run.Describe() << "\nstderr: " << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(host().SystemctlCalls().empty()) << "the run went on after the first message";
}

TEST_F(CheckSequenceHost, ReaderLeavingMidRunEndsItBeforeTheNextUnit) {
  host().AddStoppedUnit("a-runner.service");
  host().AddStoppedUnit("b-runner.service");
  RunOptions hangUp;
  // The fake systemctl holds the first unit's status until the reader has
  // gone, so its not-running line is the first message nobody reads.
  hangUp.releaseGate = host().GateUnitStatus("a-runner.service");
  // The reader leaves once it has read up to the runner banner.
  hangUp.hangUpAfter = kRunnerBanner;
  RunOutput run = host().Run({}, hangUp);
  // Nothing after the banner arrives.
  EXPECT_EQ(run.out, kHead);
  EXPECT_EQ(run.exitCode(), 1) << run.Describe() << "\nstderr: " << run.err;
  EXPECT_EQ(run.err, "");
  // Only the first unit was queried, so the run ended before b-runner.
  EXPECT_EQ(host().SystemctlCalls(), std::vector<std::string>{"a-runner.service"});
}

}  // namespace

}  // namespace nodeprobe
