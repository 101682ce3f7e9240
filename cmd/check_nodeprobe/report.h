#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checks/runner_unit_state.h"
#include "timestamp.h"

namespace nodeprobe::plugin {

// The facts of one nodeprobe-metrics run as its JSON report holds them, as
// far as the plugin decides on them. Texts are as the report has them (valid
// UTF-8, but from outside: unit names, servers and errors are made safe only
// when shown). An optional is empty where the report leaves the fact out.

/// The only schema_version this plugin reads.
inline constexpr std::int64_t kReportSchemaVersion = 1;

/// What `systemctl status` decided for a listed entry.
enum class UnitStatus { Running, NotRunning, Unknown };

/// The state systemd reports for a listed entry, by the same table that
/// nodeprobe-metrics writes it with.
using SystemdState = RunnerUnitState;
using SystemdStateName = RunnerUnitStateName;

/// Every systemd state with the report's word for it, in the order in which
/// the performance data lists them.
std::span<const SystemdStateName> SystemdStateNames();

/// The report's word for a state.
std::string_view NameOf(SystemdState state);

/// A step of the run: the disk report.
struct StepOutcome {
  bool ok = true;
  std::string error;  // when not ok; may be empty
};

/// Listing the unit directory and keeping the runner names.
struct ListingOutcome {
  bool ok = true;
  std::string error;                     // when not ok
  std::optional<std::string> grepError;  // keeping the names failed (grep found none, too)
  bool noRunnerUnits = false;            // grep found no runner unit: its error is no failure
};

struct CertificateFacts {
  std::optional<Timestamp> expiresAt;
  bool verified = false;
};

/// The probe of one runner's server.
struct ProbeFacts {
  std::string server;  // scheme, host and port, or "unparsable"
  bool reachable = false;
  std::string reason;  // when not reachable
  std::string detail;
  std::optional<int> httpStatus;
  std::optional<CertificateFacts> certificate;
};

struct UnitEntry {
  std::string name;
  UnitStatus status = UnitStatus::Unknown;
  std::optional<SystemdState> state;
  std::optional<std::uint64_t> restarts;
  std::optional<Timestamp> activeSince;
  std::optional<bool> configured;
  std::optional<ProbeFacts> probe;
};

struct Report {
  std::string version;
  std::string host;
  Timestamp startedAt;
  Timestamp endedAt;
  StepOutcome disk;
  std::optional<ListingOutcome> listing;  // absent when the run ended before it
  std::vector<UnitEntry> units;           // in listing order
};

}  // namespace nodeprobe::plugin
