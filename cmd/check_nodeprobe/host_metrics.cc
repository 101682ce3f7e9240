#include "host_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nodeprobe::plugin {

namespace {

std::string Label(std::string_view state) {
  std::string label = "runners_" + std::string(state);
  std::replace(label.begin(), label.end(), '-', '_');
  return label;
}

Metric Count(std::string label, std::size_t count, std::string crit = {}) {
  return {std::move(label), std::to_string(count), "", "", std::move(crit), "0"};
}

}  // namespace

std::vector<Metric> HostMetrics(const Assessment& assessment) {
  std::vector<Metric> metrics;
  if (assessment.unusable.empty()) {
    metrics.push_back(Count("runners", assessment.runners));
    for (const SystemdStateName& entry : SystemdStateNames()) {
      const bool down = entry.state == SystemdState::Inactive || entry.state == SystemdState::Failed;
      metrics.push_back(
          Count(Label(entry.label), assessment.byState[static_cast<std::size_t>(entry.state)], down ? "0" : ""));
    }
    metrics.push_back(Count("servers_unreachable", assessment.serversUnreachable, "0"));
    if (assessment.earliestCertificateDays) {
      char value[32];
      std::snprintf(value, sizeof value, "%.1f", *assessment.earliestCertificateDays);
      // No thresholds: they would be the ranges "14:" and "2:" (below
      // alerts), which Icinga 2 cannot read in performance data.
      metrics.push_back({"certificate_days", value, "", "", "", ""});
    }
  }
  if (assessment.reportAgeSeconds) {
    metrics.push_back({"report_age", std::to_string(static_cast<long long>(std::floor(*assessment.reportAgeSeconds))),
                       "s", "", "", "0"});
  }
  return metrics;
}

}  // namespace nodeprobe::plugin
