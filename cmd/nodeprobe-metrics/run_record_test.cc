#include "run_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "json_report.h"
#include "metrics_report.h"

namespace nodeprobe {

namespace {

using std::chrono::milliseconds;

ProbeResult Answered(int status) {
  ProbeResult result;
  result.httpStatus = status;
  result.httpVersion = 1.1;
  result.requests = 1;
  result.duration = milliseconds(status);
  return result;
}

ProbeResult Refused() {
  ProbeResult result;
  result.error = Error::Of("connection refused");
  result.detail = FailureDetail::Refused;
  result.requests = 1;
  return result;
}

UnitShown Shown(const std::string& unit, std::uint64_t restarts) {
  return UnitShown{unit, UnitProperties{"loaded", "active", "running", restarts, 1765000000}};
}

const RunSummary kRun{{}, {}, 1, 0, "1.0", "host"};

RunRecord Recorded(const std::vector<Finding>& findings) {
  RunRecord record;
  for (const Finding& finding : findings) EXPECT_TRUE(record.Take(finding));
  return record;
}

// The findings of three running runners, in listing order, as nodeprobe
// delivers them; and as they would come if each probe were handed over when
// it ended, the last runner's first, behind the later entries' findings.
TEST(RunRecord, FilesEachFindingUnderItsEntryWhateverTheOrder) {
  const ProbeChecked a{"a-runner.service", ProbeAddress("http://me:S3cr3t@a.test/p"), Answered(200)};
  const ProbeChecked b{"b-runner.service", ProbeAddress("http://b.test/p"), Refused()};
  const ProbeChecked c{"c-runner.service", ProbeAddress("https://c.test:8443/p"), Answered(502)};
  const std::vector<Finding> head{DiskCheckStarted{}, DiskChecked{{}, "Filesystem\n", {}}, ListingStarted{},
                                  ListingChecked{}};
  std::vector<Finding> inOrder = head, probesLate = head;
  for (const Finding& f : std::vector<Finding>{
           UnitChecked{"a-runner.service", UnitStatus::Running}, Shown("a-runner.service", 1), a,
           UnitChecked{"b-runner.service", UnitStatus::Running}, Shown("b-runner.service", 2), b,
           UnitChecked{"c-runner.service", UnitStatus::Running}, Shown("c-runner.service", 3), c, ChecksFinished{}}) {
    inOrder.push_back(f);
  }
  for (const Finding& f : std::vector<Finding>{
           UnitChecked{"a-runner.service", UnitStatus::Running}, UnitChecked{"b-runner.service", UnitStatus::Running},
           UnitChecked{"c-runner.service", UnitStatus::Running}, c, Shown("c-runner.service", 3), b,
           Shown("b-runner.service", 2), a, Shown("a-runner.service", 1), ChecksFinished{}}) {
    probesLate.push_back(f);
  }
  const RunRecord first = Recorded(inOrder), second = Recorded(probesLate);
  EXPECT_EQ(RenderJsonReport(second, kRun), RenderJsonReport(first, kRun));
  EXPECT_EQ(RenderMetrics(second, kRun), RenderMetrics(first, kRun));

  ASSERT_EQ(second.units().size(), 3u);
  const RecordedUnit& unitA = second.units()[0];
  EXPECT_EQ(unitA.unit, "a-runner.service");
  EXPECT_EQ(unitA.restarts, 1u);
  ASSERT_TRUE(unitA.probe);
  EXPECT_EQ(unitA.probe->server, "http://a.test");
  EXPECT_EQ(unitA.probe->address, "http://me:xxxxx@a.test/p");
  EXPECT_EQ(unitA.probe->result.httpStatus, 200);
  ASSERT_TRUE(second.units()[1].probe);
  EXPECT_EQ(second.units()[1].probe->result.failure(), ProbeFailure::Connect);
  ASSERT_TRUE(second.units()[2].probe);
  EXPECT_EQ(second.units()[2].probe->server, "https://c.test:8443");
  EXPECT_EQ(second.units()[2].restarts, 3u);
}

// Every kind of finding leaves its facts in the record: the steps with
// their errors, each entry's status, properties and probe; an entry's
// configuration is told only for a running unit; a name listed twice keeps
// its first place and the facts of its last check.
TEST(RunRecord, KeepsEveryKindOfFinding) {
  const RunRecord record = Recorded({
      DiskCheckStarted{},
      DiskChecked{Error::Of("exit status 1"), {}, "df: broken\n"},
      ListingStarted{},
      ListingChecked{{}, {}, Error::Of("exit status 2"), "grep: oops\n"},
      UnitChecked{"a-runner.service", UnitStatus::Running},
      UnitShown{"a-runner.service", UnitProperties{"loaded", "active", "running", 4, 1765000000}},
      UnitChecked{"a-runner.service.d", UnitStatus::NotRunning},
      UnitShown{"a-runner.service.d", UnitProperties{"not-found", "inactive", "dead", 0, std::nullopt}},
      UnitChecked{"b-runner.service", UnitStatus::Unknown},
      UnitShown{"b-runner.service", Error::Of("signal: killed (time limit of 120s passed)")},
      UnitChecked{"c-runner.service", UnitStatus::NotRunning},
      UnitChecked{"c-runner.service", UnitStatus::Running},
      ProbeChecked{"c-runner.service", ProbeAddress("http://T0ken@c.test/p"), Refused()},
      ChecksFinished{},
  });
  ASSERT_TRUE(record.step(HostStep::Disk));
  EXPECT_EQ(record.step(HostStep::Disk)->error.text(), "exit status 1");
  EXPECT_EQ(record.step(HostStep::Disk)->stdErr, "df: broken\n");
  ASSERT_TRUE(record.step(HostStep::Listing) && record.grep());
  EXPECT_TRUE(record.step(HostStep::Listing)->error.ok());
  EXPECT_EQ(record.grep()->error.text(), "exit status 2");
  EXPECT_EQ(record.grep()->stdErr, "grep: oops\n");

  ASSERT_EQ(record.units().size(), 4u);
  const RecordedUnit& a = record.units()[0];
  EXPECT_EQ(a.status, UnitStatus::Running);
  EXPECT_EQ(a.state, RunnerUnitState::Running);
  EXPECT_EQ(a.restarts, 4u);
  EXPECT_EQ(a.activeSince, 1765000000);
  EXPECT_EQ(a.Configured(), false);
  const RecordedUnit& dropIn = record.units()[1];
  EXPECT_EQ(dropIn.state, RunnerUnitState::NotFound);
  EXPECT_EQ(dropIn.activeSince, std::nullopt);
  EXPECT_EQ(dropIn.restarts, std::nullopt);
  EXPECT_EQ(dropIn.Configured(), std::nullopt);
  const RecordedUnit& b = record.units()[2];
  EXPECT_EQ(b.status, UnitStatus::Unknown);
  EXPECT_EQ(b.state, std::nullopt);
  EXPECT_EQ(b.restarts, std::nullopt);
  EXPECT_EQ(b.Configured(), std::nullopt);
  const RecordedUnit& c = record.units()[3];
  EXPECT_EQ(c.unit, "c-runner.service");
  EXPECT_EQ(c.status, UnitStatus::Running);
  EXPECT_EQ(c.Configured(), true);
  ASSERT_TRUE(c.probe);
  EXPECT_EQ(c.probe->address, "http://xxxxx@c.test/p");
  EXPECT_EQ(c.probe->result.detail, FailureDetail::Refused);
}

// The record stands in front of the report that is shown: every finding
// reaches it, and its answer is the record's.
TEST(RunRecord, HandsEachFindingOnToTheShownReport) {
  class Counting : public ReportSink {
   public:
    bool Take(const Finding&) override { return ++taken < 2; }
    int taken = 0;
  } shown;
  RunRecord record(shown);
  EXPECT_TRUE(record.Take(DiskCheckStarted{}));
  EXPECT_FALSE(record.Take(DiskChecked{}));
  EXPECT_EQ(shown.taken, 2);
  EXPECT_TRUE(record.step(HostStep::Disk));
}

}  // namespace

}  // namespace nodeprobe
