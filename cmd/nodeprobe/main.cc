#include "bounds.h"
#include "check_sequence.h"
#include "console.h"
#include "console_report.h"
#include "fatal_signals.h"

// The one place that decides the exit status. Arguments are ignored.
int main() {
  nodeprobe::PrepareStandardStreams();
  nodeprobe::InstallFatalSignalHandlers();
  nodeprobe::ConsoleReport console;
  return nodeprobe::ReportExitStatus(nodeprobe::RunHostChecks(console, nodeprobe::BinaryLimits()));
}
