#include "checkmk_output.h"

#include <cstdio>
#include <vector>

#include "host_metrics.h"
#include "status_summary.h"

namespace nodeprobe::plugin {

namespace {

constexpr char kServicePrefix[] = "nodeprobe";

// Metrics as the local check writes them: name=value, joined by '|', or "-".
std::string Metrics(const std::vector<std::pair<std::string, std::string>>& metrics) {
  std::string text;
  for (const auto& [name, value] : metrics) text += (text.empty() ? "" : "|") + name + "=" + value;
  return text.empty() ? "-" : text;
}

std::string ServiceLine(PluginState state, const std::string& service, const std::string& metrics,
                        const std::string& text) {
  return std::to_string(ExitStatus(state)) + " \"" + service + "\" " + metrics + " " + text + "\n";
}

std::string UnitMetrics(const UnitVerdict& unit) {
  std::vector<std::pair<std::string, std::string>> metrics;
  if (unit.restarts) metrics.emplace_back("restarts", std::to_string(*unit.restarts));
  if (unit.certificateDays) {
    char value[32];
    std::snprintf(value, sizeof value, "%.1f", *unit.certificateDays);
    metrics.emplace_back("certificate_days", value);
  }
  return Metrics(metrics);
}

}  // namespace

std::string RenderCheckmk(const Assessment& assessment, const Thresholds& thresholds) {
  std::vector<std::pair<std::string, std::string>> host;
  for (const Metric& metric : HostMetrics(assessment, thresholds)) host.emplace_back(metric.label, metric.value);
  std::string output =
      ServiceLine(assessment.state, kServicePrefix, Metrics(host), StatusSummary(assessment, thresholds));
  for (const UnitVerdict& unit : assessment.units) {
    if (!unit.isUnit) continue;  // no service for what is no unit
    // A ", " before the hint, not the "; " of the plugin output: the text
    // carries no shell metacharacter.
    output += ServiceLine(unit.state, std::string(kServicePrefix) + " " + unit.distinctName, UnitMetrics(unit),
                          unit.hint.empty() ? unit.text : unit.text + ", " + unit.hint);
  }
  return output;
}

}  // namespace nodeprobe::plugin
