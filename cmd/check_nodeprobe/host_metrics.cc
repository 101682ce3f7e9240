/*
 * Builds the host's performance data, which the output renderers format: the runner total, a count
 * for each runner state, the unreachable servers, the earliest certificate days and the report
 * age. Each count gets warn and crit ranges only where a threshold decides on it, and every count
 * has a minimum of 0.
 */
#include "host_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/report_words.h"

namespace nodeprobe::plugin {

namespace {

std::string Label(std::string_view state) {
  std::string label = "runners_" + std::string(state);
  // A state word such as "x-y" becomes runners_x_y, since labels hold only lower-case letters and
  // '_'.
  std::replace(label.begin(), label.end(), '-', '_');
  return label;
}

std::string Shown(const std::optional<ThresholdRange>& range) { return range ? range->Text() : std::string(); }

Metric Count(std::string label, std::size_t count, const CountThresholds& ranges = {std::nullopt, std::nullopt}) {
  return {std::move(label), std::to_string(count), "", Shown(ranges.warn), Shown(ranges.crit), "0"};
}

}  // namespace

std::vector<Metric> HostMetrics(const Assessment& assessment, const Thresholds& thresholds) {
  std::vector<Metric> metrics;
  // An unusable report's counts mean nothing, so only its age can follow.
  if (assessment.unusable.empty()) {
    metrics.push_back(Count("runners", assessment.runners));
    for (const auto& [state, word] : kRunnerUnitStateWords) {
      const std::size_t count = assessment.byState[static_cast<std::size_t>(state)];
      if (state == RunnerUnitState::Inactive || state == RunnerUnitState::Failed) {
        metrics.push_back(Count(Label(word), count, thresholds.runnersDown));
      } else if (state == RunnerUnitState::Running && thresholds.minRunners > 0) {
        // --min-runners N becomes the crit range "N:", which alerts when fewer than N are running;
        // 0 puts no range on this count.
        const auto minimum = static_cast<std::int64_t>(thresholds.minRunners);
        metrics.push_back(Count(Label(word), count, {std::nullopt, ThresholdRange{minimum, std::nullopt}}));
      } else {
        metrics.push_back(Count(Label(word), count));
      }
    }
    metrics.push_back(Count("servers_unreachable", assessment.serversUnreachable, thresholds.serversUnreachable));
    if (assessment.earliestCertificateDays) {
      char value[32];
      std::snprintf(value, sizeof value, "%.1f", *assessment.earliestCertificateDays);
      // No thresholds: they would be the ranges "14:" and "2:" (below
      // alerts), which Icinga 2 cannot read in performance data.
      metrics.push_back({"certificate_days", value, "", "", "", ""});
    }
  }
  if (assessment.reportAgeSeconds) {
    // Floored to whole seconds, so 12.9 gives "12". The age is shown even for an unusable report.
    metrics.push_back({"report_age", std::to_string(static_cast<long long>(std::floor(*assessment.reportAgeSeconds))),
                       "s", "", "", "0"});
  }
  return metrics;
}

}  // namespace nodeprobe::plugin
