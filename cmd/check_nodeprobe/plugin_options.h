#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "report_file.h"
#include "threshold_range.h"

namespace nodeprobe::plugin {

/// Days before a certificate's end at which it turns WARNING, and CRITICAL.
struct CertificateDays {
  std::int64_t warn = 14;
  std::int64_t crit = 2;
};

enum class OutputFormat { Nagios, Checkmk };

struct PluginOptions {
  enum class Action { Check, Help, Version };
  Action action = Action::Check;
  std::string reportPath = kDefaultReportPath;
  /// A report that ended longer ago is UNKNOWN: three missed five-minute runs.
  std::int64_t maxAgeSeconds = 900;
  CertificateDays certificateDays;
  OutputFormat format = OutputFormat::Nagios;
  /// The ranges for the number of runners down and of servers unreachable.
  CountThresholds runnersDown;
  CountThresholds serversUnreachable;
  /// Fewer running runners than this is CRITICAL; 0: no minimum.
  std::int64_t minRunners = 0;
  /// Glob patterns of unit names left out of the check, with their servers.
  std::vector<std::string> excludePatterns;
  /// The whole run's time limit, after which it is UNKNOWN: the usual limit
  /// of a monitoring plugin, well within the daemons' own (60 s).
  std::int64_t timeoutSeconds = 10;
};

/// The largest --max-age and --certificate-days accepted (ten years).
inline constexpr std::int64_t kMaxAgeSecondsLimit = 10LL * 366 * 24 * 3600;
inline constexpr std::int64_t kCertificateDaysLimit = 10 * 366;
/// The largest --timeout accepted (an hour) and --min-runners.
inline constexpr std::int64_t kTimeoutSecondsLimit = 3600;
inline constexpr std::int64_t kMinRunnersLimit = 1000000;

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
