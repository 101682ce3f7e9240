#include "checks/check_sequence.h"
#include "command/fatal_signals.h"
#include "common/bounds.h"
#include "console/console.h"
#include "console/console_report.h"

// The one place that decides the exit status. Arguments are ignored.
int main() {
  nodeprobe::PrepareStandardStreams();
  nodeprobe::InstallFatalSignalHandlers();
  nodeprobe::ConsoleReport console;
  return nodeprobe::ReportExitStatus(nodeprobe::RunHostChecks(console, nodeprobe::BinaryLimits()));
}
