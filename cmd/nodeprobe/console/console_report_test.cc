#include "console/console_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nodeprobe {

namespace {

// Each finding's messages as "<N>text", N its priority, before the first line only.
std::vector<std::string> Marked(const Finding& finding) {
  std::vector<std::string> marked;
  for (const ReportMessage& message : ReportMessages(finding)) {
    PriorityPrefixer prefixer;
    marked.push_back(prefixer.Prefixed(message.priority, message.text.substr(0, 1)) + message.text.substr(1));
  }
  return marked;
}

// A runner down, a server unreachable and every failed step are warnings;
// the banners, the disk report, a running runner and the closing line are
// information. The texts are the report's own (its byte-exact tests hold
// them); findings the report does not show have no message.
TEST(ConsoleReport, GivesEachMessageItsPriority) {
  ProbeResult refused;
  refused.error = Error::Of("refused");
  refused.detail = FailureDetail::Refused;
  struct Case {
    Finding finding;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {DiskCheckStarted{}, {"<6>[INFO] prepare to check disk \n"}},
      {DiskChecked{{}, "Filesystem Size\n/dev/sda1 10G\n", ""},
       {"<6>check disk output \n", "<6>Filesystem Size\n/dev/sda1 10G\n \n"}},
      {DiskChecked{Error::Of("exit status 1"), "", "df: gone\n"}, {"<4>check disk  err exit status 1 df: gone\n \n"}},
      {ListingStarted{}, {"<6>[INFO] prepare to check runner status \n"}},
      {ListingChecked{}, {}},
      {ListingChecked{Error::Of("exit status 2"), "ls: denied\n", {}, ""},
       {"<4>check runner service err exit status 2 ls: denied\n \n"}},
      {ListingChecked{{}, "", Error::Of("exit status 1"), ""}, {"<4>grep run error exit status 1 \n"}},
      {UnitChecked{"a-runner.service", UnitState::NotRunning},
       {"<4>RunnerService: a-runner.service  status is not running , please exeute 'systemctl restart "
        "a-runner.service ' to restart runner service \n"}},
      {UnitChecked{"a-runner.service", UnitState::Running},
       {"<6>RunnerService: a-runner.service  status is active running \n"}},
      {UnitChecked{"a-runner.service", UnitState::Unknown}, {}},
      {UnitShown{"a-runner.service", Error::Of("no properties")}, {}},
      {ProbeChecked{"a-runner.service", "http://user:secret@server/x", refused},
       {"<4>The network is not ok,please execute 'curl http://user:xxxxx@server/x' to check it \n"}},
      {ProbeChecked{"a-runner.service", "http://server/x", ProbeResult{}}, {}},
      {ChecksFinished{}, {"<6>Check runner service status finished. \n"}},
  };
  for (const Case& c : kCases) EXPECT_EQ(Marked(c.finding), c.expected);
}

}  // namespace

}  // namespace nodeprobe
