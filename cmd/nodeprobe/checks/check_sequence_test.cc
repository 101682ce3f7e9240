// The check sequence's branches on a host made of values: every outside
// command, the configuration file's existence and the probe answered from
// tables, so that no process starts and no root is needed.
#include "checks/check_sequence.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "checks/runner_config.h"
#include "common/buffer.h"

namespace nodeprobe {

namespace {

const std::string kShow =
    "systemctl show --timestamp=unix -p LoadState,ActiveState,SubState,NRestarts,ActiveEnterTimestamp";

// What a stand-in command answers: its error ("" for success) and outputs.
struct Answer {
  std::string error;
  std::string out;
  std::string err;
};

// A host whose commands answer from a table keyed by the command line; a
// command not in it fails as a missing program would. Every call is kept,
// with what it was fed ("name args < input").
class FakeHost {
 public:
  std::map<std::string, Answer> answers;
  std::set<std::string> existingPaths;
  std::vector<std::string> calls;
  std::vector<std::string> probed;

  HostAccess Access() {
    return {[this](std::string name, std::vector<std::string> args, BufferPtr stdIn, const CommandLimits&) {
              std::string line = name;
              for (const std::string& arg : args) line += " " + arg;
              if (stdIn) line += " < " + stdIn->String();
              calls.push_back(line);
              auto found = answers.find(line);
              Answer answer = found != answers.end() ? found->second : Answer{"executable file not found", "", ""};
              CapturedRun run{answer.error.empty() ? Error() : Error::Of(answer.error), std::make_shared<Buffer>(),
                              std::make_shared<Buffer>()};
              // The real runner's "exit status N" comes from the child's end.
              if (answer.error.empty() || answer.error.starts_with("exit status ")) {
                run.exit =
                    ExitResult{ExitResult::Kind::Exited, answer.error.empty() ? 0 : std::stoi(answer.error.substr(12))};
              }
              run.stdOut->Append(answer.out);
              run.stdErr->Append(answer.err);
              return run;
            },
            [this](const std::string& path) -> Result<bool> { return existingPaths.count(path) != 0; },
            [this](const std::string& checkUrl) {
              probed.push_back(checkUrl);
              return ProbeResult{};
            }};
  }

  // A listing of the units, each running or stopped as its name says, with
  // a configuration file for those that name "cfg".
  void List(const std::vector<std::string>& units) {
    std::string listing;
    for (const std::string& unit : units) {
      listing += unit + "\n";
      if (unit.find("stopped") == std::string::npos) {
        answers["systemctl status " + unit] = {"", "   Active: active (running) since Mon\n", ""};
      } else {
        answers["systemctl status " + unit] = {"exit status 3", "   Active: inactive (dead)\n", ""};
      }
      if (unit.find("cfg") != std::string::npos) {
        const std::string config = RunnerConfigPath(*RunnerName(unit));
        existingPaths.insert(config);
        answers["cat " + config] = {"", "name: x\nurl: https://ci.example.net/" + unit + "\n", ""};
        answers["grep url < name: x\nurl: https://ci.example.net/" + unit + "\n"] = {
            "", "url: https://ci.example.net/" + unit + "\n", ""};
      }
    }
    answers["df -hl"] = {"", "Filesystem Size\n/dev/vda 1G\n", ""};
    answers["ls /etc/systemd/system"] = {"", listing + "ssh.service\n", ""};
    answers["grep runner < " + listing + "ssh.service\n"] = {"", listing, ""};
  }
};

// Each finding as one short line, so that a run reads as a list.
std::string Describe(const Finding& finding) {
  return std::visit(
      [](const auto& f) -> std::string {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, DiskCheckStarted>) return "disk?";
        if constexpr (std::is_same_v<T, DiskChecked>)
          return "disk " + (f.error ? f.error.text() + " " + f.stdErr : f.report);
        if constexpr (std::is_same_v<T, ListingStarted>) return "listing?";
        if constexpr (std::is_same_v<T, ListingChecked>) {
          return "listing " + f.listError.text() + f.listStdErr + "|" + f.grepError.text() + f.grepStdErr +
                 (f.noRunnerUnits ? " (no runner units)" : "");
        }
        if constexpr (std::is_same_v<T, UnitChecked>) {
          return "unit " + f.unit + " " +
                 (f.state == UnitState::Running      ? "running"
                  : f.state == UnitState::NotRunning ? "not running"
                                                     : "?");
        }
        if constexpr (std::is_same_v<T, UnitShown>) {
          return "shown " + f.unit + " " + (f.properties.ok() ? f.properties->loadState : f.properties.error().text());
        }
        if constexpr (std::is_same_v<T, ProbeChecked>) return "probe " + f.unit + " " + f.checkUrl;
        if constexpr (std::is_same_v<T, ChecksFinished>) return "finished";
      },
      finding);
}

// Keeps every finding; takes no more once `limit` are taken (the report's
// reader went away).
class Recorder : public ReportSink {
 public:
  explicit Recorder(size_t limit = SIZE_MAX) : limit_(limit) {}
  bool Take(const Finding& finding) override {
    if (taken.size() >= limit_) return false;
    taken.push_back(Describe(finding));
    return true;
  }
  std::vector<std::string> taken;

 private:
  size_t limit_;
};

using Lines = std::vector<std::string>;

HostCheckPlan MetricsPlan() {
  HostCheckPlan plan;
  plan.afterDiskFailure = HostCheckPlan::AfterDiskFailure::WalkOn;
  plan.unitQuery = HostCheckPlan::UnitQuery::StatusAndProperties;
  return plan;
}

// The whole walk: each unit's status, the running runner with a
// configuration read through cat and grep and its probe address handed on,
// in listing order, and every command in its order with its input.
TEST(CheckSequence, WalksTheListingAndHandsOnTheProbeAddress) {
  FakeHost host;
  host.List({"a-cfg-be-one.service", "b-stopped.service", "c-be-none.service"});
  Recorder sink;
  EXPECT_EQ(RunHostChecks(sink, host.Access(), RunLimits{}), HostCheckOutcome::Completed);
  const std::string probeUrl = StorageProbeAddress("https://ci.example.net/a-cfg-be-one.service\n");
  EXPECT_EQ(sink.taken, (Lines{"disk?", "disk Filesystem Size\n/dev/vda 1G\n", "listing?", "listing |",
                               "unit a-cfg-be-one.service running", "probe a-cfg-be-one.service " + probeUrl,
                               "unit b-stopped.service not running", "unit c-be-none.service running", "finished"}));
  EXPECT_EQ(host.probed, Lines{probeUrl});
  const std::string config = RunnerConfigPath("be-one");
  const std::string listing = "a-cfg-be-one.service\nb-stopped.service\nc-be-none.service\n";
  EXPECT_EQ(host.calls, (Lines{"df -hl", "ls /etc/systemd/system", "grep runner < " + listing + "ssh.service\n",
                               "systemctl status a-cfg-be-one.service", "cat " + config,
                               "grep url < name: x\nurl: https://ci.example.net/a-cfg-be-one.service\n",
                               "systemctl status b-stopped.service", "systemctl status c-be-none.service"}));
}

// A failed df ends nodeprobe's run there; nodeprobe-metrics walks on behind
// the finished report, and the outcome is the disk report's all the same.
TEST(CheckSequence, FailedDiskReport) {
  for (bool walkOn : {false, true}) {
    FakeHost host;
    host.List({"a-be-x.service"});
    host.answers["df -hl"] = {"exit status 1", "", "df: /mnt: Stale file handle\n"};
    Recorder sink;
    HostCheckPlan plan;
    if (walkOn) plan.afterDiskFailure = HostCheckPlan::AfterDiskFailure::WalkOn;
    EXPECT_EQ(RunHostChecks(sink, host.Access(), RunLimits{}, plan), HostCheckOutcome::DiskReportFailed);
    Lines expected{"disk?", "disk exit status 1 df: /mnt: Stale file handle\n"};
    if (walkOn) expected.insert(expected.end(), {"listing?", "listing |", "unit a-be-x.service running"});
    EXPECT_EQ(sink.taken, expected) << walkOn;
    EXPECT_EQ(host.calls.size(), walkOn ? 4u : 1u) << walkOn;
  }
}

// A failed ls ends the run; a failed grep is reported and the walk goes over
// what it printed all the same.
TEST(CheckSequence, FailedListing) {
  FakeHost host;
  host.List({"a-be-x.service"});
  host.answers["ls /etc/systemd/system"] = {"exit status 2", "", "ls: cannot access\n"};
  Recorder sink;
  EXPECT_EQ(RunHostChecks(sink, host.Access(), RunLimits{}), HostCheckOutcome::ServiceListingFailed);
  EXPECT_EQ(sink.taken.back(), "listing exit status 2ls: cannot access\n|");

  FakeHost grepFails;
  grepFails.List({"a-be-x.service", "b-be-y.service"});
  grepFails.answers["grep runner < a-be-x.service\nb-be-y.service\nssh.service\n"] = {
      "signal: killed", "a-be-x.service\n", "grep: cut\n"};
  Recorder grepSink;
  EXPECT_EQ(RunHostChecks(grepSink, grepFails.Access(), RunLimits{}), HostCheckOutcome::Completed);
  EXPECT_EQ(grepSink.taken, (Lines{"disk?", "disk Filesystem Size\n/dev/vda 1G\n", "listing?",
                                   "listing |signal: killedgrep: cut\n", "unit a-be-x.service running", "finished"}));

  // grep's exit status 1, and that alone, is a host without runner units.
  for (const auto& [error, noted] :
       {std::pair{"exit status 1", " (no runner units)"}, std::pair{"exit status 2", ""}}) {
    FakeHost noneFound;
    noneFound.List({});
    noneFound.answers["grep runner < ssh.service\n"] = {error, "", ""};
    Recorder noneSink;
    EXPECT_EQ(RunHostChecks(noneSink, noneFound.Access(), RunLimits{}), HostCheckOutcome::Completed);
    EXPECT_EQ(noneSink.taken[3], std::string("listing |") + error + noted);
  }
}

// Once the sink takes no more, the run ends at once: no later command runs
// and no later probe starts (with one probe at a time, each runs when its
// place comes, before its finding is handed on).
TEST(CheckSequence, ReportLostMidRun) {
  struct Case {
    size_t taken;   // findings the sink takes before it stops
    size_t calls;   // commands run by then
    size_t probes;  // probes run by then
  };
  // Findings: disk?, disk, listing?, listing, unit a, probe a, unit b, unit c, probe c, finished.
  const Case kCases[] = {{0, 0, 0}, {2, 1, 0}, {4, 4, 0}, {5, 6, 1}, {7, 8, 1}, {9, 10, 2}};
  for (const Case& c : kCases) {
    FakeHost host;
    host.List({"a-cfg-be-one.service", "b-stopped.service", "c-cfg-be-two.service"});
    Recorder sink(c.taken);
    EXPECT_EQ(RunHostChecks(sink, host.Access(), RunLimits{}), HostCheckOutcome::OutputLost) << c.taken;
    EXPECT_EQ(sink.taken.size(), c.taken);
    EXPECT_EQ(host.calls.size(), c.calls) << c.taken;
    EXPECT_EQ(host.probed.size(), c.probes) << c.taken;
  }
}

// nodeprobe-metrics' unit query: one show for every listed unit before the
// first status, each unit's properties right after its own status; when the
// show for all fails, one show per unit, and a unit whose own show fails
// gets that error.
TEST(CheckSequence, UnitQuery) {
  const std::string loaded = "LoadState=loaded\nActiveState=active\n";
  FakeHost host;
  host.List({"a-be-x.service", "-b-stopped.service"});
  host.answers[kShow + " -- a-be-x.service -b-stopped.service"] = {"", loaded + "\nLoadState=not-found\n", ""};
  Recorder sink;
  EXPECT_EQ(RunHostChecks(sink, host.Access(), RunLimits{}, MetricsPlan()), HostCheckOutcome::Completed);
  const Lines units{"unit a-be-x.service running", "shown a-be-x.service loaded", "unit -b-stopped.service not running",
                    "shown -b-stopped.service not-found", "finished"};
  EXPECT_EQ(Lines(sink.taken.begin() + 4, sink.taken.end()), units);
  EXPECT_EQ(Lines(host.calls.begin() + 3, host.calls.end()),
            (Lines{kShow + " -- a-be-x.service -b-stopped.service", "systemctl status a-be-x.service",
                   "systemctl status -- -b-stopped.service"}));

  FakeHost fails;
  fails.List({"a-be-x.service", "-b-stopped.service"});
  fails.answers[kShow + " a-be-x.service"] = {"", loaded, ""};
  fails.answers[kShow + " -- -b-stopped.service"] = {"signal: killed (time limit of 120s passed)", "", ""};
  Recorder failsSink;
  EXPECT_EQ(RunHostChecks(failsSink, fails.Access(), RunLimits{}, MetricsPlan()), HostCheckOutcome::Completed);
  EXPECT_EQ(Lines(failsSink.taken.begin() + 4, failsSink.taken.end()),
            (Lines{"unit a-be-x.service running", "shown a-be-x.service loaded", "unit -b-stopped.service not running",
                   "shown -b-stopped.service signal: killed (time limit of 120s passed)", "finished"}));
  EXPECT_EQ(Lines(fails.calls.begin() + 3, fails.calls.end()),
            (Lines{kShow + " -- a-be-x.service -b-stopped.service", kShow + " a-be-x.service",
                   kShow + " -- -b-stopped.service", "systemctl status a-be-x.service",
                   "systemctl status -- -b-stopped.service"}));
}

}  // namespace

}  // namespace nodeprobe
