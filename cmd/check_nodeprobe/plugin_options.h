#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "plugin_bounds.h"
#include "report_file.h"
#include "threshold_range.h"

namespace nodeprobe::plugin {

/// Days before a certificate's end at which it turns WARNING, and CRITICAL.
struct CertificateDays {
  std::int64_t warn = kDefaultWarnDays;
  std::int64_t crit = kDefaultCritDays;
};

enum class OutputFormat { Nagios, Checkmk };

struct PluginOptions {
  enum class Action { Check, Help, Version };
  Action action = Action::Check;
  std::string reportPath = kDefaultReportPath;
  /// A report that ended longer ago is UNKNOWN.
  std::int64_t maxAgeSeconds = kDefaultMaxAge.count();
  CertificateDays certificateDays;
  OutputFormat format = OutputFormat::Nagios;
  /// The ranges for the number of runners down and of servers unreachable.
  CountThresholds runnersDown;
  CountThresholds serversUnreachable;
  /// Fewer running runners than this is CRITICAL; 0: no minimum.
  std::int64_t minRunners = 0;
  /// Glob patterns of unit names left out of the check, with their servers.
  std::vector<std::string> excludePatterns;
  /// The whole run's time limit, after which it is UNKNOWN.
  std::int64_t timeoutSeconds = kDefaultTimeout.count();
};

/// Reads the arguments after the program name, by getopt_long(3) (a long
/// option as --name value or --name=value, or any unambiguous start of its
/// name; a short one as -x value or -xvalue): --report FILE, --max-age
/// SECONDS (1 or more), --certificate-days WARN[,CRIT] (whole days, CRIT at
/// most WARN; without CRIT it stays 2, or WARN when that is less), --format
/// nagios|checkmk, -w/--warning and -c/--critical RANGE[,RANGE] (the runners
/// down, then the servers unreachable; one range for both), --exclude
/// PATTERN (repeatable), --min-runners N, -t/--timeout SECONDS, -h/--help and
/// -V/--version. Stops at "--" or at the first operand, which it refuses.
/// Fails for an unknown option, an operand, a missing or bad value, naming
/// it.
Result<PluginOptions> ParsePluginOptions(const std::vector<std::string>& arguments);

/// The text --help prints.
std::string PluginUsage();

}  // namespace nodeprobe::plugin
