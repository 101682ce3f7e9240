#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/report_words.h"
#include "plugin_bounds.h"
#include "plugin_options.h"
#include "plugin_state.h"
#include "report.h"
#include "threshold_range.h"
#include "timestamp.h"

namespace nodeprobe::plugin {

/// What decides the states besides the report.
struct Thresholds {
  std::chrono::seconds maxAge = kDefaultMaxAge;
  CertificateDays certificateDays;
  /// The ranges for the number of runners down (inactive, failed, or not
  /// running without a state) and of distinct servers unreachable.
  CountThresholds runnersDown;
  CountThresholds serversUnreachable;
  /// Fewer running runners than this is CRITICAL; 0: no minimum.
  std::size_t minRunners = 0;
  /// A runner that systemd restarted and that became active less than this
  /// long before the report ended is WARNING.
  std::chrono::seconds restartWindow = kRestartWindow;
  /// How far in the future the report's end may lie before the report
  /// counts as bad.
  std::chrono::seconds futureSlack = kFutureSlack;
};

/// The classes of problem, in the order the status line names them.
enum class ProblemKind {
  RunnerDown,           // inactive, failed, or not running without a state
  TooFewRunning,        // fewer running runners than the minimum
  ServerUnreachable,    // a running runner's server sent no response
  CertificateEnded,     // a server's certificate has ended
  CertificateCritical,  // it ends within the critical days
  RunnerUnsettled,      // activating, deactivating, reloading, exited
  RunnerRestarted,      // restarted by systemd and active only a short while
  ServerError,          // the server answered 500 or above
  CertificateWarning,   // a certificate ends within the warning days
  DiskFailed,           // the disk report failed
  ListingFailed,        // the unit directory could not be listed
  GrepFailed,           // keeping the runner names failed
};

/// One problem; its texts are safe for any output (see safe_text.h).
struct Problem {
  PluginState state;
  ProblemKind kind;
  /// The unit, the server, or the step's error; empty for a count's range
  /// that alerts with no unit or server to name (a count of 0).
  std::string subject;
  std::string note;  // the kind's particular: "activating", "502", "3 days"
};

/// The verdict on one listed entry; its texts are safe for any output.
struct UnitVerdict {
  std::string name;
  std::string distinctName;  // the name, told apart from every other entry's (see DistinctNames)
  /// False for an entry that systemd knows no unit by (not-found: a drop-in
  /// directory, a name left behind).
  bool isUnit = true;
  PluginState state = PluginState::Ok;
  std::string text;  // what was found: "inactive", "running, server http://ci:80 answered 200"
  std::string hint;  // what to do, or empty: "restart with systemctl restart runner-be-x.service"
  std::optional<std::uint64_t> restarts;
  std::optional<double> certificateDays;
};

/// The plugin's view of one report, ready to be rendered.
struct Assessment {
  PluginState state = PluginState::Ok;
  /// Set when the report could not be used at all (missing, unreadable,
  /// malformed, another schema, too old, from the future): why, safe text.
  std::string unusable;
  std::vector<Problem> problems;   // host steps first, then in listing order
  std::vector<UnitVerdict> units;  // in listing order
  std::size_t runners = 0;         // listed entries
  std::size_t runnersRunning = 0;  // running: by systemd's state, or by the status without one
  /// Listed entries in each systemd state, indexed by RunnerUnitState.
  std::array<std::size_t, kRunnerUnitStateCount> byState{};
  std::size_t serversUnreachable = 0;  // distinct servers
  std::size_t serversReached = 0;      // distinct servers that answered
  std::optional<double> earliestCertificateDays;
  std::optional<double> reportAgeSeconds;
};

/// An assessment of a report that could not be used: UNKNOWN, why (fixed
/// words and safe texts; see SafeSentence), and the report's age when known.
Assessment UnusableReport(std::string_view why, std::optional<double> ageSeconds = std::nullopt);

/// Decides the state of every entry and of the host from a report read at
/// `now`; the worst finding decides. A runner down and a server unreachable
/// take the state that the number of them gets from its ranges (a count
/// whose ranges do not alert is no problem, and its entries stay OK). A report that ended more than maxAge
/// ago, or more than futureSlack in the future, is unusable, and the text
/// then names it by shownName (safe text: "the report FILE").
Assessment AssessReport(const Report& report, Timestamp now, const Thresholds& thresholds,
                        const std::string& shownName);

}  // namespace nodeprobe::plugin
