#include <malloc.h>

#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "check_sequence.h"
#include "console.h"
#include "console_report.h"
#include "fatal_signals.h"
#include "metrics_report.h"
#include "options.h"
#include "report_tee.h"
#include "run_limits.h"

namespace nodeprobe {
namespace {

constexpr char kMetricsFile[] = "nodeprobe.prom";
// node_exporter reads the file as another user.
constexpr mode_t kMetricsFileMode = 0644;
constexpr int kCannotWriteOrUsage = 2;

// One malloc arena for every thread. The C library gives each thread that
// allocates while another holds an arena one of its own, up to eight per
// core, and each reserves 64 MiB of address space: with 32 probe workers and
// their look-ups that is most of the run's virtual memory, which a limit on
// the address space (LimitAS=, ulimit -v) then refuses. The threads spend
// their time waiting on the network, so sharing the arena costs nothing
// measurable.
void OneMallocArena() { mallopt(M_ARENA_MAX, 1); }

double SecondsSinceEpoch(std::chrono::system_clock::time_point when) {
  return std::chrono::duration<double>(when.time_since_epoch()).count();
}

}  // namespace
}  // namespace nodeprobe

// The one place that decides the exit status: the report's own, or 2 when
// the metrics cannot be written or the arguments are wrong.
int main(int argc, char** argv) {
  using namespace nodeprobe;
  OneMallocArena();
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
  int reportStatus = 0;
  try {
    reportStatus = ReportExitStatus(RunHostChecks(both, BinaryLimits(), plan));
  } catch (const std::bad_alloc&) {
    // Even a probe run again in the walk, with no other probe beside it,
    // ran out of memory: the run's own failure, told as such; no metrics,
    // since the findings are not all known.
    PrintError("nodeprobe-metrics: out of memory; the check was not finished and the metrics were not written\n");
    return kCannotWriteOrUsage;
  }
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
