#include "check_sequence.h"
#include "console.h"

namespace {

// The exit status of a run: 0 only after the full report, 1 when the disk
// report or the service listing could not be made, or the report could not
// be delivered.
int ExitStatusFor(HostCheckOutcome outcome) {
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

}  // namespace

// The one place that decides the exit status. Arguments are ignored.
int main() {
  PrepareStandardStreams();
  return ExitStatusFor(RunHostChecks());
}
