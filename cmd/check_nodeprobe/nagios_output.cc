/*
 * Renders the Nagios plugin output. The first line holds the state, the summary and HostMetrics as
 * performance data. Then come one detail line per failed step and one per unit verdict, worst
 * first. Detail lines are appended until the byte budget would be passed, and a closing line
 * counts the ones dropped.
 */
#include "nagios_output.h"

#include <algorithm>
#include <vector>

#include "host_metrics.h"
#include "status_summary.h"

namespace nodeprobe::plugin {

namespace {

std::string PerformanceData(const Assessment& assessment, const Thresholds& thresholds) {
  std::string text;
  for (const Metric& metric : HostMetrics(assessment, thresholds)) {
    // Fields follow label=valueunit;warn;crit;min, so the runner total gives "runners=5;;;0".
    // certificate_days, which has no min, ends in ";;;", and the loop below strips that.
    std::string item =
        metric.label + "=" + metric.value + metric.unit + ";" + metric.warn + ";" + metric.crit + ";" + metric.min;
    // Trailing empty fields may be left out.
    while (item.back() == ';') item.pop_back();
    text += (text.empty() ? "" : " ") + item;
  }
  return text;
}

std::string Line(PluginState state, const std::string& subject, const std::string& text) {
  std::string line = "[";
  line.append(StateName(state)).append("] ").append(subject).append(": ").append(text).append("\n");
  return line;
}

// The lines after the status line: failed steps, then the entries.
std::vector<std::pair<PluginState, std::string>> DetailLines(const Assessment& assessment) {
  std::vector<std::pair<PluginState, std::string>> lines;
  for (const Problem& problem : assessment.problems) {
    if (problem.kind == ProblemKind::DiskFailed)
      lines.emplace_back(problem.state, Line(problem.state, "disk report", problem.subject));
    if (problem.kind == ProblemKind::ListingFailed)
      lines.emplace_back(problem.state, Line(problem.state, "service listing", problem.subject));
    if (problem.kind == ProblemKind::GrepFailed)
      lines.emplace_back(problem.state, Line(problem.state, "runner names", problem.subject));
  }
  for (const UnitVerdict& unit : assessment.units) {
    lines.emplace_back(unit.state,
                       Line(unit.state, unit.name, unit.hint.empty() ? unit.text : unit.text + "; " + unit.hint));
  }
  // stable_sort keeps listing order among lines of equal state, so failed steps stay ahead of
  // units that have the same state.
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return IsWorse(a.first, b.first); });
  return lines;
}

}  // namespace

std::string RenderNagios(const Assessment& assessment, const Thresholds& thresholds, std::size_t maxBytes) {
  std::string output =
      "NODEPROBE " + std::string(StateName(assessment.state)) + " - " + StatusSummary(assessment, thresholds);
  const std::string performance = PerformanceData(assessment, thresholds);
  if (!performance.empty()) output += " | " + performance;
  output += "\n";

  const std::vector<std::pair<PluginState, std::string>> lines = DetailLines(assessment);
  std::size_t shown = 0;
  for (; shown < lines.size(); ++shown) {
    const std::string& line = lines[shown].second;
    const bool last = shown + 1 == lines.size();
    // Every line but the last must leave kLeftOutLineBytes free for the closing notice, so with
    // 4000 bytes the room is 3936. The last line needs no such room. min keeps a tiny maxBytes
    // from wrapping below zero.
    const std::size_t room = last ? maxBytes : maxBytes - std::min(maxBytes, kLeftOutLineBytes);
    // Stops at the first line that does not fit, so any later, shorter lines are dropped as well.
    if (output.size() + line.size() > room) break;
    output += line;
  }
  if (shown < lines.size()) {
    const std::size_t left = lines.size() - shown;
    output += "... " + std::to_string(left) + (left == 1 ? " line" : " lines") + " left out to keep the output short\n";
  }
  return output;
}

}  // namespace nodeprobe::plugin
