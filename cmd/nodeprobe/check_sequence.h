#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "findings.h"
#include "run_limits.h"

namespace nodeprobe {

/// How the host checks ended; main turns this into the exit status.
enum class HostCheckOutcome {
  Completed,             // every finding was delivered, the last one ChecksFinished
  DiskReportFailed,      // df could not run or failed
  ServiceListingFailed,  // ls of the unit directory could not run or failed
  OutputLost,            // the sink could no longer deliver the report mid-run
};

/// Runs the disk report, the runner service discovery, the status of each
/// runner service and the network check of each running one, handing every
/// finding to sink as soon as it is known; every outside command and probe
/// within limits.
HostCheckOutcome RunHostChecks(ReportSink& sink, const RunLimits& limits);

/// The exit status a run's report stands for: 0 only after the full report,
/// 1 when the disk report or the service listing could not be made, or the
/// report could not be delivered.
int ReportExitStatus(HostCheckOutcome outcome);

/// The unit names in the runner-service listing: its pieces between line
/// ends, in order, each unchanged, with the empty ones left out.
std::vector<std::string> RunnerServices(std::string_view listing);

}  // namespace nodeprobe
