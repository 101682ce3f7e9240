#include "checks/check_sequence.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checks/ordered_report.h"
#include "checks/runner_network.h"
#include "checks/unit_query.h"
#include "command/command.h"
#include "command/exit_result.h"
#include "common/buffer.h"
#include "common/result.h"
#include "probe/lookup_slots.h"
#include "probe/probe.h"

namespace nodeprobe {

namespace {

constexpr char kUnitDirectory[] = "/etc/systemd/system";

// A step either lets the run go on (nothing) or ends it with an outcome.
using StepEnd = std::optional<HostCheckOutcome>;

StepEnd ReportDisk(ReportSink& sink, const CommandRunner& run, const CommandLimits& limits) {
  if (!sink.Take(DiskCheckStarted{})) return HostCheckOutcome::OutputLost;
  CapturedRun checkDiskCmd = run("df", {"-hl"}, nullptr, limits);
  if (checkDiskCmd.error) {
    sink.Take(DiskChecked{checkDiskCmd.error, {}, checkDiskCmd.stdErr->String()});
    return HostCheckOutcome::DiskReportFailed;
  }
  if (!sink.Take(DiskChecked{{}, checkDiskCmd.stdOut->String(), {}})) return HostCheckOutcome::OutputLost;
  return std::nullopt;
}

struct ServiceListing {
  StepEnd end;
  std::string text;  // grep's collected output, whether or not grep succeeded
};

ServiceListing ListRunnerServices(ReportSink& sink, const CommandRunner& run, const CommandLimits& limits) {
  if (!sink.Take(ListingStarted{})) return {HostCheckOutcome::OutputLost, {}};
  CapturedRun lsCmd = run("ls", {kUnitDirectory}, nullptr, limits);
  if (lsCmd.error) {
    sink.Take(ListingChecked{lsCmd.error, lsCmd.stdErr->String(), {}, {}});
    return {HostCheckOutcome::ServiceListingFailed, {}};
  }
  CapturedRun grep = run("grep", {"runner"}, lsCmd.stdOut, limits);
  // A failed grep (no match included) is reported, and the walk still goes
  // over whatever it printed.
  const bool noneSelected = grep.exit && grep.exit->kind == ExitResult::Kind::Exited && grep.exit->code == 1;
  if (!sink.Take(
          ListingChecked{{}, {}, grep.error, grep.error ? grep.stdErr->String() : std::string(), noneSelected})) {
    return {HostCheckOutcome::OutputLost, {}};
  }
  return {std::nullopt, grep.stdOut->String()};
}

// Checks one listed unit, with its properties when they were asked for;
// false once the report can no longer be delivered. The probe of a running
// runner's server may still be running on return.
bool CheckRunnerService(OrderedReport& report, const std::string& runnerService, UnitShown* shown,
                        const HostAccess& host, const CommandLimits& limits) {
  UnitState state = QueryUnitStatus(host.run, runnerService, limits);
  if (!report.Put(UnitChecked{runnerService, state})) return false;
  if (shown != nullptr && !report.Put(std::move(*shown))) return false;
  if (state != UnitState::Running) return true;
  std::optional<std::string> checkUrl = RunnerProbeAddress(runnerService, host.run, host.pathExists, limits);
  if (!checkUrl) return true;
  return report.PutProbe(runnerService, std::move(*checkUrl));
}

// Walks the listing in listing order. The outside commands run one after
// another in this thread; the probes may run beside them, and the findings
// still reach the sink in listing order.
StepEnd WalkRunnerServices(ReportSink& sink, const std::string& listing, const HostAccess& host,
                           const RunLimits& limits, const HostCheckPlan& plan) {
  const std::vector<std::string> runnerServices = RunnerServices(listing);
  std::vector<UnitShown> shown;
  if (plan.unitQuery == HostCheckPlan::UnitQuery::StatusAndProperties) {
    shown = ShowUnits(host.run, runnerServices, limits.command);
  }
  OrderedReport report(sink, plan.probesAtOnce, host.probe, limits.threadStack);
  for (size_t i = 0; i < runnerServices.size(); ++i) {
    if (!CheckRunnerService(report, runnerServices[i], shown.empty() ? nullptr : &shown[i], host, limits.command)) {
      break;
    }
  }
  if (!report.Finish()) return HostCheckOutcome::OutputLost;
  return std::nullopt;
}

}  // namespace

HostAccess ProcessHost(const ProbeLimits& limits, const LookupSlots& lookups) {
  return {RunCaptured, PathExists, [limits, lookups](const std::string& checkUrl) {
            // What probes share is made ready once, before the first probe
            // goes on; those running beside it wait for that.
            PrepareProcessProbing();
            ProbeSettings settings = ProcessProbeSettings();
            settings.limits = limits;
            settings.lookups = &lookups;
            return Probe(checkUrl, settings);
          }};
}

HostCheckOutcome RunHostChecks(ReportSink& sink, const HostAccess& host, const RunLimits& limits,
                               const HostCheckPlan& plan) {
  StepEnd diskEnd = ReportDisk(sink, host.run, limits.command);
  if (diskEnd && (*diskEnd != HostCheckOutcome::DiskReportFailed ||
                  plan.afterDiskFailure == HostCheckPlan::AfterDiskFailure::EndRun)) {
    return *diskEnd;
  }
  ServiceListing listing = ListRunnerServices(sink, host.run, limits.command);
  if (listing.end) return diskEnd ? *diskEnd : *listing.end;
  if (StepEnd end = WalkRunnerServices(sink, listing.text, host, limits, plan)) return diskEnd ? *diskEnd : *end;
  // Behind a failed disk report the report has already ended: the walk was
  // for the findings alone.
  if (diskEnd) return *diskEnd;
  if (!sink.Take(ChecksFinished{})) return HostCheckOutcome::OutputLost;
  return HostCheckOutcome::Completed;
}

HostCheckOutcome RunHostChecks(ReportSink& sink, const RunLimits& limits, const HostCheckPlan& plan) {
  // Probes at once take as many look-up slots. Probes one after another
  // leave their look-ups unbounded: one that outlived its probe (a resolver
  // slower than the connect limit) must not hold the next probe back, and
  // such look-ups end one after another anyway.
  const LookupSlots lookups(plan.probesAtOnce > 1 ? plan.probesAtOnce : 0, limits.threadStack);
  return RunHostChecks(sink, ProcessHost(limits.probe, lookups), limits, plan);
}

int ReportExitStatus(HostCheckOutcome outcome) {
  switch (outcome) {
    case HostCheckOutcome::Completed:
      return 0;
    case HostCheckOutcome::DiskReportFailed:
    case HostCheckOutcome::ServiceListingFailed:
    case HostCheckOutcome::OutputLost:
      return 1;
  }
  return 1;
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

}  // namespace nodeprobe
