#pragma once

#include "findings.h"

namespace nodeprobe {

/// The console report: prints each finding's message to standard output as
/// it arrives, one write per message (see Print). Stops taking findings once
/// standard output has gone away. Once the report has reached its end (the
/// closing line, or the line of a failed disk report or service listing),
/// later findings print nothing.
class ConsoleReport : public ReportSink {
 public:
  bool Take(const Finding& finding) override;

 private:
  bool ended_ = false;
};

}  // namespace nodeprobe
