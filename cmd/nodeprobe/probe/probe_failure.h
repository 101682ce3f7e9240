#pragma once

// A failure of the probe as a value, named by its detail; the classes, the
// details within them and their words are the reports' (report_words.h).

#include <string>
#include <utility>

#include "common/report_words.h"
#include "common/result.h"

namespace nodeprobe {

/// A failure of the probe, named by its detail; empty on success.
struct ProbeError {
  Error error;
  FailureDetail detail = FailureDetail::None;

  static ProbeError Of(FailureDetail detail, std::string text) { return {Error::Of(std::move(text)), detail}; }
  static ProbeError Of(FailureDetail detail, Error error) { return {std::move(error), detail}; }
  ProbeFailure failure() const { return FailureOf(detail); }
  explicit operator bool() const { return static_cast<bool>(error); }
};

}  // namespace nodeprobe
