#pragma once

#include "findings.h"

namespace nodeprobe {

/// The console report: prints each finding's message to standard output as
/// it arrives, one write per message (see Print). Stops taking findings once
/// standard output has gone away.
class ConsoleReport : public ReportSink {
 public:
  bool Take(const Finding& finding) override;
};

}  // namespace nodeprobe
