#include "check_sequence.h"
#include "console.h"

// The one place that decides the exit status: 0 after a full run, 1 when the
// disk report or the service listing could not be made (or the report could
// not be delivered).
int main() {
  PrepareStandardStreams();
  return RunHostChecks() == HostCheckOutcome::Completed ? 0 : 1;
}
