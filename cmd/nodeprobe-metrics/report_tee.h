#pragma once

#include "findings.h"

namespace nodeprobe {

/// Hands every finding to two sinks, the first one first. The run goes on
/// only while both can take findings.
class ReportTee : public ReportSink {
 public:
  ReportTee(ReportSink& first, ReportSink& second) : first_(first), second_(second) {}
  bool Take(const Finding& finding) override {
    bool firstGoesOn = first_.Take(finding);
    bool secondGoesOn = second_.Take(finding);
    return firstGoesOn && secondGoesOn;
  }

 private:
  ReportSink& first_;
  ReportSink& second_;
};

}  // namespace nodeprobe
