#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report_file.h"
#include "result.h"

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
};

/// The largest --max-age and --certificate-days accepted (ten years).
inline constexpr std::int64_t kMaxAgeSecondsLimit = 10LL * 366 * 24 * 3600;
inline constexpr std::int64_t kCertificateDaysLimit = 10 * 366;

/// Reads the arguments after the program name: --report FILE,
/// --max-age SECONDS (1 or more), --certificate-days WARN[,CRIT] (whole days,
/// CRIT at most WARN; without CRIT it stays 2, or WARN when that is less),
/// --format nagios|checkmk, each also as --name=value, and --help (-h),
/// --version (-V). Fails for an unknown option, an operand, a missing or bad
/// value, naming it.
Result<PluginOptions> ParsePluginOptions(const std::vector<std::string>& arguments);

/// The text --help prints.
std::string PluginUsage();

}  // namespace nodeprobe::plugin
