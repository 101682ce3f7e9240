#include "check_sequence.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "buffer.h"
#include "command.h"
#include "console.h"
#include "error.h"
#include "runner_network.h"

namespace {

constexpr char kUnitDirectory[] = "/etc/systemd/system";

// Prints one message; false once standard output has gone away.
bool Say(const std::string& message) {
  Print(message);
  return !OutputLost();
}

// A step either lets the run go on (nothing) or ends it with an outcome.
using StepEnd = std::optional<HostCheckOutcome>;

StepEnd ReportDisk() {
  if (!Say("[INFO] prepare to check disk \n")) return HostCheckOutcome::OutputLost;
  CapturedRun checkDisk = RunCaptured("df", {"-hl"});
  if (checkDisk.error) {
    Say("check disk  err " + checkDisk.error.text() + " " + checkDisk.stdErr->String() + " \n");
    return HostCheckOutcome::DiskReportFailed;
  }
  if (!Say("check disk output \n")) return HostCheckOutcome::OutputLost;
  if (!Say(checkDisk.stdOut->String() + " \n")) return HostCheckOutcome::OutputLost;
  return std::nullopt;
}

struct ServiceListing {
  StepEnd end;
  std::string text;  // grep's collected output, whether or not grep succeeded
};

ServiceListing ListRunnerServices() {
  if (!Say("[INFO] prepare to check runner status \n")) return {HostCheckOutcome::OutputLost, {}};
  CapturedRun list = RunCaptured("ls", {kUnitDirectory});
  if (list.error) {
    Say("check runner service err " + list.error.text() + " " + list.stdErr->String() + " \n");
    return {HostCheckOutcome::ServiceListingFailed, {}};
  }
  CapturedRun grep = RunCaptured("grep", {"runner"}, list.stdOut);
  // A failed grep (no match included) is reported, and the walk still goes
  // over whatever it printed.
  if (grep.error && !Say("grep run error " + grep.error.text() + " " + grep.stdErr->String() + "\n")) {
    return {HostCheckOutcome::OutputLost, {}};
  }
  return {std::nullopt, grep.stdOut->String()};
}

enum class UnitState { NotRunning, Running, Unknown };

// A name that begins with "-" comes after "--", so that systemctl never reads
// it as an option; every other name is passed exactly as listed.
std::vector<std::string> StatusArguments(const std::string& runnerService) {
  if (runnerService.starts_with('-')) return {"status", "--", runnerService};
  return {"status", runnerService};
}

// The systemctl buffers live only inside this call, so nothing of them is
// kept while the network check runs.
UnitState QueryUnit(const std::string& runnerService) {
  CapturedRun check = RunCaptured("systemctl", StatusArguments(runnerService));
  if (check.error) return UnitState::NotRunning;
  if (check.stdOut->String().find("active (running)") != std::string::npos) return UnitState::Running;
  return UnitState::Unknown;
}

// Reports one listed unit; false once standard output has gone away.
bool CheckRunnerService(const std::string& runnerService) {
  switch (QueryUnit(runnerService)) {
    case UnitState::NotRunning:
      return Say("RunnerService: " + runnerService +
                 "  status is not running , please exeute 'systemctl restart " + runnerService +
                 " ' to restart runner service \n");
    case UnitState::Running:
      if (!Say("RunnerService: " + runnerService + "  status is active running \n")) return false;
      CheckRunnerNetwork(runnerService);
      return !OutputLost();
    case UnitState::Unknown:
      break;
  }
  return true;
}

// Walks the listing in listing order.
StepEnd WalkRunnerServices(const std::string& listing) {
  for (const std::string& runnerService : RunnerServices(listing)) {
    if (!CheckRunnerService(runnerService)) return HostCheckOutcome::OutputLost;
  }
  return std::nullopt;
}

}  // namespace

HostCheckOutcome RunHostChecks() {
  if (StepEnd end = ReportDisk()) return *end;
  ServiceListing listing = ListRunnerServices();
  if (listing.end) return *listing.end;
  if (StepEnd end = WalkRunnerServices(listing.text)) return *end;
  if (!Say("Check runner service status finished. \n")) return HostCheckOutcome::OutputLost;
  return HostCheckOutcome::Completed;
}

std::vector<std::string> RunnerServices(std::string_view listing) {
  std::vector<std::string> runnerServices;
  size_t start = 0;
  while (start <= listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    // Empty pieces, such as the one after a final line end, name no unit.
    if (end > start) runnerServices.emplace_back(listing.substr(start, end - start));
    start = end + 1;
  }
  return runnerServices;
}
