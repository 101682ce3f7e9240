#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/result.h"
#include "probe/probe_result.h"

namespace nodeprobe {

// What the host checks find, as typed values. The check sequence hands each
// one to a report sink as soon as every finding before it has been handed on
// (in nodeprobe, where probes run within the walk, the moment it is known),
// so a sink that prints can show the report as the run goes.
//
// The order in which a sink gets them: DiskCheckStarted, DiskChecked; then
// (unless a failed disk report ended the run) ListingStarted, ListingChecked;
// then, when the listing succeeded, for each listed entry in listing order
// its UnitChecked, its UnitShown (nodeprobe-metrics only) and, for a running
// runner with a server address, its ProbeChecked; last ChecksFinished, which
// is left out behind a failed disk report or listing. Once a sink has
// answered false it is handed nothing more, but for one case: behind a failed
// disk report in nodeprobe-metrics the walk goes on whatever the answer to
// that DiskChecked was.
//
// With probes at once (nodeprobe-metrics), a probe may end before the probe
// of an earlier entry, or after the later entries' findings have been made;
// OrderedReport still delivers every finding in the order above, each one as
// soon as everything before it has been delivered, so the findings after a
// running probe wait behind it. A finding about an entry always names it
// (`unit`, as listed), and the entry's UnitChecked is its first finding; a
// name listed twice is checked twice, and its findings come twice. The run
// record (nodeprobe-metrics) files each finding under the entry it names and
// relies only on that: on an entry's UnitChecked coming before the entry's
// other findings, never on which entry came last.

/// The disk report is about to be made.
struct DiskCheckStarted {};

/// The outcome of `df -hl`: its report, or its error and standard error.
struct DiskChecked {
  Error error;
  std::string report;  // standard output; shown only on success
  std::string stdErr;  // shown only on failure
};

/// The service listing is about to be made.
struct ListingStarted {};

/// The outcome of listing the unit directory and keeping the runner names.
/// A failed listing ends the run; a failed grep does not (the walk goes over
/// whatever grep printed).
struct ListingChecked {
  Error listError;
  std::string listStdErr;
  Error grepError;
  std::string grepStdErr;
  /// grep selected no line (its exit status 1): the directory holds no
  /// runner unit, and grepError says so without being a failure.
  bool noRunnerUnits = false;
};

/// What `systemctl status` said about one listed unit.
enum class UnitState {
  NotRunning,  // the status query failed
  Running,     // it succeeded and its output holds "active (running)"
  Unknown,     // it succeeded without that phrase: nothing is reported
};

struct UnitChecked {
  std::string unit;  // as listed, unchanged
  UnitState state;
};

/// What `systemctl show` says about one listed unit: its load, active and
/// sub state as systemd names them, how often systemd restarted it, and when
/// it last became active (absent when it never was).
struct UnitProperties {
  std::string loadState;
  std::string activeState;
  std::string subState;
  std::optional<std::uint64_t> restarts;
  std::optional<std::int64_t> activeSince;  // seconds since the epoch
};

/// The properties of one listed unit, or why `systemctl show` gave none.
/// Only nodeprobe-metrics asks for them; the console report shows nothing.
struct UnitShown {
  std::string unit;  // as listed, unchanged
  Result<UnitProperties> properties;
};

/// The probe of one running runner's server.
struct ProbeChecked {
  std::string unit;
  std::string checkUrl;  // the probe address, unmasked
  ProbeResult result;
};

/// The walk went over every listed unit.
struct ChecksFinished {};

using Finding = std::variant<DiskCheckStarted, DiskChecked, ListingStarted, ListingChecked, UnitChecked, UnitShown,
                             ProbeChecked, ChecksFinished>;

/// Receives the findings of one run, in the order stated above.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  /// Takes one finding. Returns false once the report can no longer be
  /// delivered; the run then ends at once.
  virtual bool Take(const Finding& finding) = 0;
};

}  // namespace nodeprobe
