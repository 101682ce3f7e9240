#pragma once

#include <string>
#include <string_view>
#include <vector>

/// How the host checks ended; main turns this into the exit status.
enum class HostCheckOutcome {
  Completed,             // the closing line was printed
  DiskReportFailed,      // df could not run or failed
  ServiceListingFailed,  // ls of the unit directory could not run or failed
  OutputLost,            // standard output went away mid-run
};

/// Runs the disk report, the runner service discovery and the status of each
/// runner service, printing the report to standard output.
HostCheckOutcome RunHostChecks();

/// The unit names in the runner-service listing: its pieces between line
/// ends, in order, each unchanged, with the empty ones left out.
std::vector<std::string> RunnerServices(std::string_view listing);
