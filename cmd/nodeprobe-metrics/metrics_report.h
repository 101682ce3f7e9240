#pragma once

#include <prometheus/metric_type.h>

#include <span>
#include <string>
#include <string_view>

#include "run_record.h"
#include "run_summary.h"

namespace nodeprobe {

/// The families of the metrics file, in the order they are written.
enum class MetricFamilyId {
  BuildInfo,
  LastRunTimestamp,
  RunDuration,
  ExitStatus,
  DiskReportOk,
  ServiceListingOk,
  ServiceRunning,
  ServiceState,
  ServiceRestarts,
  ServiceActiveSince,
  ServerConfigured,
  ServerReachable,
  ProbeDuration,
  ProbeFailure,
  ProbePhaseSeconds,
  ProbeRequests,
  ServerHttpStatus,
  ServerHttpVersion,
  CertificateExpiry,
  CertificateVerified,
  CertificateInfo,
};

/// A family's name, type and HELP text (which holds no backslash and no line
/// end: the serializer does not escape it).
struct MetricFamilyRow {
  MetricFamilyId id;
  std::string_view name;
  prometheus::MetricType type;
  std::string_view help;
};

/// Every family RenderMetrics may write, one row for each MetricFamilyId, in
/// its order.
std::span<const MetricFamilyRow> MetricFamilies();

/// The record of a run and what the run adds as metrics in the Prometheus
/// text exposition format: every family with its HELP and TYPE lines, units
/// in listing order. Unit names and certificate texts come out as valid
/// UTF-8; of two entries that give the same unit label, the first in listing
/// order is written, since one time series can hold only one of them.
std::string RenderMetrics(const RunRecord& record, const RunSummary& run);

}  // namespace nodeprobe
