#pragma once

/// The nodeprobe binary built by this project.
inline const char* NodeprobeBinary() { return NODEPROBE_BINARY; }

/// The nodeprobe-metrics binary built by this project.
inline const char* NodeprobeMetricsBinary() { return NODEPROBE_METRICS_BINARY; }
