#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "checks/check_sequence.h"
#include "command/fatal_signals.h"
#include "common/bounds.h"
#include "console/console.h"
#include "console/console_report.h"
#include "console/journal_stream.h"
#include "json_report.h"
#include "metrics_report.h"
#include "options.h"
#include "report_place.h"
#include "run_record.h"
#include "run_summary.h"

namespace nodeprobe {
namespace {

constexpr char kMetricsFile[] = "nodeprobe.prom";
// node_exporter, and the monitoring plugins that read the report, read the
// files as other users.
constexpr mode_t kOutputFileMode = 0644;
constexpr int kCannotWriteOrUsage = 2;

// One malloc arena for every thread. The C library gives each thread that
// allocates while another holds an arena one of its own, up to eight per
// core, and each reserves 64 MiB of address space: with 32 probe workers and
// their look-ups that is most of the run's virtual memory, which a limit on
// the address space (LimitAS=, ulimit -v) then refuses. The threads spend
// their time waiting on the network, so sharing the arena costs nothing
// measurable.
void OneMallocArena() { mallopt(M_ARENA_MAX, 1); }

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// Standard error: what the operator is told besides the report, each
// message marked with its priority when standard error is the journal.
class ErrorOutput {
 public:
  explicit ErrorOutput(bool journal) : journal_(journal) {}
  bool journal() const { return journal_; }
  void Say(Priority priority, const std::string& text) {
    PrintError(journal_ ? prefixer_.Prefixed(priority, text) : text);
  }

 private:
  bool journal_;
  PriorityPrefixer prefixer_;
};

// Writes content to place and says on standard error, naming the file, when
// that failed; false then.
bool Written(const FilePlace& place, const std::string& content, ErrorOutput& errors) {
  Error error = ReplaceFileAtomically(place.directory, place.name, content, kOutputFileMode);
  if (!error) return true;
  errors.Say(Priority::Error, "nodeprobe-metrics: " + PathOf(place) + " was not written: " + error.text() + "\n");
  return false;
}

// "A", "A and B": the files written, for the journal.
std::string Listed(const std::vector<std::string>& files) {
  std::string text;
  for (size_t i = 0; i < files.size(); ++i) text += (i == 0 ? "" : " and ") + files[i];
  return text;
}

// Writes the metrics and, when asked for, the JSON report, each whatever
// became of the other, and in the journal names the files written; false
// when a file was not written (a textfile directory that may be absent and
// is, is no failure).
bool WriteOutputs(const MetricsOptions& options, const FilePlace& metricsPlace, const RunRecord& record,
                  const RunSummary& run, ErrorOutput& errors) {
  bool allWritten = true;
  std::vector<std::string> written;
  if (options.textfileDirectoryOptional && DirectoryAbsent(options.textfileDirectory)) {
    // A host without node_exporter: the JSON report is all there is to write.
    errors.Say(Priority::Notice, "nodeprobe-metrics: no metrics file was written: the directory " +
                                     options.textfileDirectory + " does not exist\n");
  } else if (Written(metricsPlace, RenderMetrics(record, run), errors)) {
    written.push_back(PathOf(metricsPlace));
  } else {
    allWritten = false;
  }
  if (options.reportFile) {
    if (Written(*options.reportFile, RenderJsonReport(record, run), errors)) {
      written.push_back(PathOf(*options.reportFile));
    } else {
      allWritten = false;
    }
  }
  // A log keeps a record of each run's outputs; a terminal or cron needs none.
  if (errors.journal() && !written.empty()) {
    errors.Say(Priority::Info, "nodeprobe-metrics: wrote " + Listed(written) + "\n");
  }
  return allWritten;
}

}  // namespace
}  // namespace nodeprobe

// The one place that decides the exit status (unless a fatal signal ends
// the process first, by that signal): the report's own, or 2 when the
// metrics or the JSON report cannot be written, the arguments are wrong, or
// the run ran out of memory.
int main(int argc, char** argv) {
  using namespace nodeprobe;
  OneMallocArena();
  PrepareStandardStreams();
  InstallFatalSignalHandlers();
  // Under systemd the journal reads each line's priority from its prefix.
  const char* journalStream = std::getenv("JOURNAL_STREAM");
  ErrorOutput errors(IsJournalStream(STDERR_FILENO, journalStream));
  Result<MetricsOptions> parsed = ParseMetricsOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!parsed.ok()) {
    errors.Say(Priority::Error, "nodeprobe-metrics: " + parsed.error().text() + " (see --help)\n");
    return kCannotWriteOrUsage;
  }
  const MetricsOptions& options = *parsed;
  if (options.action == MetricsOptions::Action::Help) return Print(MetricsUsage()) ? 0 : 1;
  if (options.action == MetricsOptions::Action::Version) {
    return Print(std::string("nodeprobe-metrics ") + NODEPROBE_VERSION + "\n") ? 0 : 1;
  }

  const FilePlace metricsPlace{options.textfileDirectory, kMetricsFile};
  if (options.reportFile) {
    if (Error refused = CheckReportPlace(metricsPlace, *options.reportFile)) {
      errors.Say(Priority::Error, "nodeprobe-metrics: " + refused.text() + " (see --help)\n");
      return kCannotWriteOrUsage;
    }
  }

  const auto startedAt = std::chrono::system_clock::now();
  const auto started = std::chrono::steady_clock::now();
  // The record files every finding and hands it on to the console report,
  // which decides, as in nodeprobe, that the run ends once its output is
  // gone.
  ConsoleReport console(IsJournalStream(STDOUT_FILENO, journalStream) ? ReportLines::JournalPriority
                                                                      : ReportLines::Plain);
  RunRecord record(console);
  // Behind the same report, the record is made from more than the report
  // shows: a failed disk report does not keep the units from being checked,
  // each listed entry's systemd properties are asked for too, and the
  // servers are probed at the same time (the report keeps its order).
  HostCheckPlan plan;
  plan.afterDiskFailure = HostCheckPlan::AfterDiskFailure::WalkOn;
  plan.unitQuery = HostCheckPlan::UnitQuery::StatusAndProperties;
  plan.probesAtOnce = kMetricsProbesAtOnce;
  int reportStatus = 0;
  try {
    reportStatus = ReportExitStatus(RunHostChecks(record, BinaryLimits(), plan));
  } catch (const std::bad_alloc&) {
    // Even a probe run again in the walk, with no other probe beside it,
    // ran out of memory: the run's own failure, told as such; no file is
    // written, since the findings are not all known.
    errors.Say(Priority::Error,
               "nodeprobe-metrics: out of memory; the check was not finished and no file was written\n");
    return kCannotWriteOrUsage;
  }
  const RunSummary run{startedAt,
                       std::chrono::system_clock::now(),
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                       reportStatus,
                       NODEPROBE_VERSION,
                       HostName()};
  const bool allWritten = WriteOutputs(options, metricsPlace, record, run, errors);
  return allWritten ? reportStatus : kCannotWriteOrUsage;
}
