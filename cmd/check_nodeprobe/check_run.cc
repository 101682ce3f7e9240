/*
 * Turns a nodeprobe report into the plugin's printed text and exit state. A file is read up to a
 * byte limit and parsed. Excluded units are removed, and the rest is assessed against thresholds
 * built from the options. The result is rendered in Nagios or Checkmk form. A read error, parse
 * error or argument problem becomes an UnusableReport assessment and goes through the same
 * Rendered step, so each path returns a PluginOutput in the requested format.
 */
#include "check_run.h"

#include "assessment.h"
#include "checkmk_output.h"
#include "excluded_units.h"
#include "nagios_output.h"
#include "report_parser.h"
#include "safe_text.h"

namespace nodeprobe::plugin {

namespace {

// Copies option values into the Thresholds shared by assessment and renderers. The age limit
// becomes a std::chrono::seconds duration and minRunners is cast to size_t.
Thresholds ThresholdsOf(const PluginOptions& options) {
  Thresholds thresholds;
  thresholds.maxAge = std::chrono::seconds(options.maxAgeSeconds);
  thresholds.certificateDays = options.certificateDays;
  thresholds.runnersDown = options.runnersDown;
  thresholds.serversUnreachable = options.serversUnreachable;
  thresholds.minRunners = static_cast<std::size_t>(options.minRunners);
  return thresholds;
}

// The state is taken from the assessment and only the text depends on the format; the thresholds
// go to the renderers for the performance data.
PluginOutput Rendered(const Assessment& assessment, const PluginOptions& options) {
  const Thresholds thresholds = ThresholdsOf(options);
  std::string text = options.format == OutputFormat::Checkmk ? RenderCheckmk(assessment, thresholds)
                                                             : RenderNagios(assessment, thresholds);
  return {assessment.state, std::move(text)};
}

}  // namespace

PluginOutput CheckReportText(std::string_view text, const std::string& path, const PluginOptions& options,
                             Timestamp now) {
  // The path passes through SafeText before it can reach any printed message.
  const std::string shownName = "the report " + SafeText(path);
  Result<Report> report = ParseReport(text);
  // A parse failure stops here, before exclusion or thresholds apply, giving text such as "the
  // report report.json is not JSON (...)".
  if (!report.ok()) return Rendered(UnusableReport(shownName + " " + report.error().text()), options);
  // Exclusion comes before assessment, so excluded units drop out of every count, including
  // --min-runners and servers reached only through them.
  LeaveOutExcluded(report->units, options.excludePatterns);
  return Rendered(AssessReport(*report, now, ThresholdsOf(options), shownName), options);
}

PluginOutput CheckReportFile(const PluginOptions& options, Timestamp now, std::size_t maxReportBytes) {
  Result<std::string> text = ReadReportFile(options.reportPath, maxReportBytes);
  if (!text.ok()) return Rendered(UnusableReport(text.error().text()), options);
  return CheckReportText(*text, options.reportPath, options, now);
}

PluginOutput CannotCheck(std::string_view why, const PluginOptions& options) {
  return Rendered(UnusableReport(why), options);
}

}  // namespace nodeprobe::plugin
