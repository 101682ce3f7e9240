#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "checks/findings.h"
#include "checks/ordered_report.h"
#include "checks/runner_config.h"
#include "command/command.h"
#include "common/bounds.h"
#include "probe/lookup_slots.h"

namespace nodeprobe {

/// How the host checks ended; main turns this into the exit status.
enum class HostCheckOutcome {
  Completed,             // every finding was delivered, the last one ChecksFinished
  DiskReportFailed,      // df could not run or failed
  ServiceListingFailed,  // ls of the unit directory could not run or failed
  OutputLost,            // the sink could no longer deliver the report mid-run
};

/// What a run does beyond nodeprobe's own sequence; the defaults are that
/// sequence.
struct HostCheckPlan {
  /// Whether a failed disk report ends the run, or the walk goes on behind
  /// the finished report so that the units' findings are known all the same
  /// (the outcome is still DiskReportFailed).
  enum class AfterDiskFailure { EndRun, WalkOn };
  AfterDiskFailure afterDiskFailure = AfterDiskFailure::EndRun;
  /// Whether each listed unit's properties are asked for too: one `systemctl
  /// show` for every listed unit before the first status query (one per
  /// unit when that fails; see ShowUnits), bounded like every outside
  /// command; each unit's UnitShown follows its own UnitChecked.
  enum class UnitQuery { StatusOnly, StatusAndProperties };
  UnitQuery unitQuery = UnitQuery::StatusOnly;
  /// How many probes of runners' servers may run at the same time, beside
  /// the walk; 1 probes each server within the walk, before the next unit.
  /// The findings reach the sink in listing order either way.
  std::size_t probesAtOnce = 1;
};

/// What the host checks reach the host through, each a value so that a test
/// can stand in for it and start no process: the outside commands (run one
/// after another, in the calling thread), whether a runner's configuration
/// file exists, and the probe of a runner's server (on the probes' own
/// threads when several run at once).
struct HostAccess {
  CommandRunner run;
  PathCheck pathExists;
  ProbeFunction probe;
};

/// This host: RunCaptured, PathExists, and Probe with the process's proxy
/// settings and trusted roots, with limits, its name look-ups within lookups
/// (copies of which share the same slots).
HostAccess ProcessHost(const ProbeLimits& limits, const LookupSlots& lookups);

/// Runs the disk report, the runner service discovery, the status of each
/// runner service and the network check of each running one through host,
/// handing every finding to sink in that order as soon as every finding
/// before it has been (a probe that runs beside the walk holds back what
/// follows it); every outside command within limits.command, every thread
/// it starts with a stack of limits.threadStack, and what plan adds (the
/// probe's own limits are the ones host.probe was made with).
HostCheckOutcome RunHostChecks(ReportSink& sink, const HostAccess& host, const RunLimits& limits,
                               const HostCheckPlan& plan = {});

/// The same checks on this host: ProcessHost(limits.probe, look-up slots as
/// many as plan's probes at once, or unbounded for probes one at a time).
HostCheckOutcome RunHostChecks(ReportSink& sink, const RunLimits& limits, const HostCheckPlan& plan = {});

/// The exit status a run's report stands for: 0 only after the full report,
/// 1 when the disk report or the service listing could not be made, or the
/// report could not be delivered.
int ReportExitStatus(HostCheckOutcome outcome);

/// The unit names in the runner-service listing: its pieces between line
/// ends, in order, each unchanged, with the empty ones left out.
std::vector<std::string> RunnerServices(std::string_view listing);

}  // namespace nodeprobe
