#pragma once

#include <string>
#include <vector>

#include "checks/findings.h"
#include "console/journal_stream.h"

namespace nodeprobe {

/// One message of the console report, with its priority in the journal:
/// Warning for a runner down, a server unreachable and a failed step (the
/// disk report, the listing or grep), Info for the rest.
struct ReportMessage {
  Priority priority;
  std::string text;
};

/// The messages that the report shows for finding, in order; none for a
/// finding that it does not show.
std::vector<ReportMessage> ReportMessages(const Finding& finding);

/// How the console report writes its lines.
enum class ReportLines {
  Plain,            // the report's bytes and nothing else
  JournalPriority,  // each line after its message's priority prefix
};

/// The console report: prints each finding's messages to standard output as
/// it arrives, one write per message (see Print). Stops taking findings once
/// standard output has gone away. Once the report has reached its end (the
/// closing line, or the line of a failed disk report or service listing),
/// later findings print nothing.
class ConsoleReport : public ReportSink {
 public:
  explicit ConsoleReport(ReportLines lines = ReportLines::Plain) : lines_(lines) {}
  bool Take(const Finding& finding) override;

 private:
  ReportLines lines_;
  PriorityPrefixer prefixer_;
  bool ended_ = false;
};

}  // namespace nodeprobe
