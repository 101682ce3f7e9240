#include <chrono>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "bounds.h"
#include "check_sequence.h"
#include "console.h"
#include "console_report.h"
#include "fatal_signals.h"
#include "metrics_report.h"
#include "options.h"
#include "report_tee.h"

namespace nodeprobe {
namespace {

constexpr char kMetricsFile[] = "nodeprobe.prom";
// node_exporter reads the file as another user.
constexpr mode_t kMetricsFileMode = 0644;
constexpr int kCannotWriteOrUsage = 2;

double SecondsSinceEpoch(std::chrono::system_clock::time_point when) {
  return std::chrono::duration<double>(when.time_since_epoch()).count();
}

}  // namespace
}  // namespace nodeprobe

// The one place that decides the exit status: the report's own, or 2 when
// the metrics cannot be written or the arguments are wrong.
int main(int argc, char** argv) {
  using namespace nodeprobe;
  PrepareStandardStreams();
  InstallFatalSignalHandlers();
  Result<MetricsOptions> parsed = ParseMetricsOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!parsed.ok()) {
    PrintError("nodeprobe-metrics: " + parsed.error().text() + " (see --help)\n");
    return kCannotWriteOrUsage;
  }
  const MetricsOptions& options = *parsed;
  if (options.action == MetricsOptions::Action::Help) return Print(MetricsUsage()) ? 0 : 1;
  if (options.action == MetricsOptions::Action::Version) {
    return Print(std::string("nodeprobe-metrics ") + NODEPROBE_VERSION + "\n") ? 0 : 1;
  }

  const auto started = std::chrono::steady_clock::now();
  ConsoleReport console;
  MetricsReport metrics;
  ReportTee both(console, metrics);
  // Behind the same report, the metrics are made from more than the report
  // shows: a failed disk report does not keep the units from being checked,
  // each listed entry's systemd properties are asked for too, and the
  // servers are probed at the same time (the report keeps its order).
  HostCheckPlan plan;
  plan.afterDiskFailure = HostCheckPlan::AfterDiskFailure::WalkOn;
  plan.unitQuery = HostCheckPlan::UnitQuery::StatusAndProperties;
  plan.probesAtOnce = kMetricsProbesAtOnce;
  const int reportStatus = ReportExitStatus(RunHostChecks(both, BinaryLimits(), plan));
  RunSummary run{SecondsSinceEpoch(std::chrono::system_clock::now()),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), reportStatus,
                 NODEPROBE_VERSION};
  Error written = ReplaceFileAtomically(options.textfileDirectory, kMetricsFile, metrics.Render(run), kMetricsFileMode);
  if (written) {
    PrintError("nodeprobe-metrics: the metrics were not written: " + written.text() + "\n");
    return kCannotWriteOrUsage;
  }
  return reportStatus;
}
