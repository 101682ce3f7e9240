#pragma once

// Every bound and default figure of check_nodeprobe, each written once: how
// much of a report it reads, how much its output shows, and its options'
// defaults and ranges. check_nodeprobe(1) and the README quote them, held to
// these values by the plugin's docs test.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace nodeprobe::plugin {

// The report read.

/// The largest report read: a host with thousands of runner units writes a
/// few MiB.
inline constexpr std::size_t kMaxReportBytes = std::size_t{16} << 20;

/// Deepest nesting of arrays and objects that is read; a report nests five
/// deep.
inline constexpr int kMaxReportNesting = 32;

/// Most JSON values (objects, arrays and scalars alike) that a report may
/// hold: a fully probed runner unit takes about 30, so this is some 17,000
/// units, more than a report within the size bound holds.
inline constexpr std::size_t kMaxReportValues = std::size_t{1} << 19;

// The output.

/// The most bytes of plugin output: well under the 8 KB that Nagios keeps
/// of a plugin's output.
inline constexpr std::size_t kNagiosOutputBytes = 4000;

/// Room kept at the end of the output for the line that says how many lines
/// were left out.
inline constexpr std::size_t kLeftOutLineBytes = 64;

/// The longest status summary, in bytes: with the performance data after it
/// on the same line (a few hundred bytes) it leaves most of the output to the
/// lines of the units.
inline constexpr std::size_t kSummaryBytes = 1200;

/// How many units or servers the summary names for a class of problem
/// before "+N more".
inline constexpr std::size_t kSubjectsShown = 3;

/// The longest text from outside (a unit name, a server, an error) that an
/// output shows, in bytes.
inline constexpr std::size_t kShownTextBytes = 120;

/// The longest sentence saying why a report cannot be used: fixed words
/// around a few texts from outside (the report's path, an error).
inline constexpr std::size_t kUnusableTextBytes = 4 * kShownTextBytes;

// The options' defaults and ranges.

/// --max-age: a report that ended longer ago is UNKNOWN; three missed runs
/// of the five-minute timer.
inline constexpr std::chrono::seconds kDefaultMaxAge{900};
/// The largest --max-age accepted: ten years, beyond any use of a report.
inline constexpr std::int64_t kMaxAgeSecondsLimit = 10LL * 366 * 24 * 3600;

/// --certificate-days: days before a certificate's end at which it turns
/// WARNING, and CRITICAL.
inline constexpr std::int64_t kDefaultWarnDays = 14;
inline constexpr std::int64_t kDefaultCritDays = 2;
/// The largest --certificate-days accepted: ten years, longer than any
/// certificate lasts.
inline constexpr std::int64_t kCertificateDaysLimit = 10 * 366;

/// --timeout: the whole run's time limit, after which it is UNKNOWN; the
/// usual limit of a monitoring plugin, well within the daemons' own (60 s).
inline constexpr std::chrono::seconds kDefaultTimeout{10};
/// The largest --timeout accepted: an hour, far beyond the daemons' limits.
inline constexpr std::int64_t kTimeoutSecondsLimit = 3600;

/// The largest --min-runners accepted: far above the units that a report
/// within the size bound can list.
inline constexpr std::int64_t kMinRunnersLimit = 1000000;

// Fixed by the report's cadence.

/// A runner that systemd restarted and that became active less than this
/// long before the report ended is WARNING: the report's cadence, twice.
inline constexpr std::chrono::seconds kRestartWindow{600};

/// How far in the future the report's end may lie (the writer's clock
/// reading and rounding) before the report counts as bad.
inline constexpr std::chrono::seconds kFutureSlack{1};

}  // namespace nodeprobe::plugin
