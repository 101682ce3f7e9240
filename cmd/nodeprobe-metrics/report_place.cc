/*
 * Joins a FilePlace into a path. It refuses a report in the metrics file's directory, as the file
 * system sees it, when the report takes the metrics file's name or ends in ".prom".
 */
#include "report_place.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace nodeprobe {

std::string PathOf(const FilePlace& place) { return (std::filesystem::path(place.directory) / place.name).string(); }

Error CheckReportPlace(const FilePlace& metrics, const FilePlace& report) {
  std::error_code error;
  // Given an error_code, equivalent does not throw; a directory that cannot be examined yields
  // false, so the report is accepted.
  if (!std::filesystem::equivalent(metrics.directory, report.directory, error)) return {};
  const std::string given = "--report-file " + PathOf(report);
  if (report.name == metrics.name) {
    return Error::Of(given + " is the metrics file " + PathOf(metrics) + ", which the report would replace");
  }
  if (report.name.ends_with(".prom")) {
    return Error::Of(given + " is in the directory of the metrics file " + PathOf(metrics) +
                     ", whose .prom files node_exporter reads as metrics");
  }
  return {};
}

}  // namespace nodeprobe
