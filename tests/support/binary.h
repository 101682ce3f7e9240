#pragma once

namespace nodeprobe {

/// The nodeprobe binary built by this project.
inline const char* NodeprobeBinary() { return NODEPROBE_BINARY; }

/// The nodeprobe-metrics binary built by this project.
inline const char* NodeprobeMetricsBinary() { return NODEPROBE_METRICS_BINARY; }

/// The same command built with short limits on every outside command (see
/// tests/short_limits/), for tests of children that never end.
inline const char* ShortLimitsBinary() { return NODEPROBE_SHORT_LIMITS_BINARY; }

/// nodeprobe-metrics built with the same short limits, and probe phases of
/// a second or two, for tests of servers that never answer.
inline const char* MetricsShortLimitsBinary() { return NODEPROBE_METRICS_SHORT_LIMITS_BINARY; }

/// The check_nodeprobe monitoring plugin built by this project.
inline const char* CheckNodeprobeBinary() { return CHECK_NODEPROBE_BINARY; }

/// The time limit of every outside command in ShortLimitsBinary().
constexpr int kShortCommandTimeLimitSeconds = NODEPROBE_SHORT_TIME_LIMIT_SECONDS;
/// The time limit of each probe phase in both short-limits builds.
constexpr int kShortProbeLimitSeconds = NODEPROBE_SHORT_PROBE_LIMIT_SECONDS;

}  // namespace nodeprobe
