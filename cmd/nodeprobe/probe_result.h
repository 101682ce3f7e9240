#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "probe_failure.h"
#include "result.h"

namespace nodeprobe {

/// What one probe found. `error` is empty exactly when `failure` is None.
struct ProbeResult {
  Error error;
  ProbeFailure failure = ProbeFailure::None;
  int httpStatus = 0;  // of the final response; 0 when none arrived or the probe failed
  // For a verified https server: the earliest notAfter of the verified chain
  // of the last TLS connection to the server, in seconds since the epoch.
  std::optional<std::int64_t> certificateExpiry;
  std::chrono::duration<double> duration{};  // from the start to the outcome
};

}  // namespace nodeprobe
