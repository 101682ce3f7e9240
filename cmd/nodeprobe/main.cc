#include "checks/check_sequence.h"
#include "command/fatal_signals.h"
#include "common/bounds.h"
#include "console/console.h"
#include "console/console_report.h"

// The exit status is the run's outcome, mapped by ReportExitStatus (the one
// mapping, which nodeprobe-metrics shares), unless a fatal signal ends the
// process first: its handler then ends it by that signal. Arguments are
// ignored.
int main() {
  nodeprobe::PrepareStandardStreams();
  nodeprobe::InstallFatalSignalHandlers();
  nodeprobe::ConsoleReport console;
  return nodeprobe::ReportExitStatus(nodeprobe::RunHostChecks(console, nodeprobe::BinaryLimits()));
}
