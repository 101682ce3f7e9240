#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checks/findings.h"
#include "unit_state.h"

namespace nodeprobe {

/// How a step of the run (the disk report, listing the unit directory,
/// keeping the runner names) ended: its error, empty when it succeeded, and
/// what its command wrote to standard error then.
struct StepOutcome {
  Error error;
  std::string stdErr;
};

/// The probe of one runner's server, as every output shows it.
struct RecordedProbe {
  std::string server;   // scheme, host and port only (ServerLabel)
  std::string address;  // the probe address as the hint line shows it, user information masked
  ProbeResult result;
};

/// Everything found about one listed entry. Texts are the bytes that came
/// from outside (the listing, the configuration file, the server); each
/// output makes them valid for its own format.
struct RecordedUnit {
  std::string unit;  // as listed
  UnitState status = UnitState::Unknown;
  // From systemctl show, when it answered: the state (when it is one of the
  // set), the restart count (not for an entry that is no unit) and the last
  // activation, in seconds since the epoch.
  std::optional<RunnerUnitState> state;
  std::optional<std::uint64_t> restarts;
  std::optional<std::int64_t> activeSince;
  std::optional<RecordedProbe> probe;

  /// For a running runner (an entry systemd knows as a unit): whether it has
  /// a configuration file with a server address, so that its server was
  /// probed. Nothing for any other entry.
  std::optional<bool> Configured() const;
};

/// The record of one run that every machine-readable output renders: a sink
/// that files each finding under the step or the listed entry it is about,
/// by the entry's name and never by the order in which findings arrive (see
/// findings.h for what that order is and what this relies on). An entry
/// takes its place in the listing with its status; a name listed twice keeps
/// its first place and the facts of its last check. A probe's address is
/// kept only in its masked form, so no output can show the user information.
///
/// The record can stand in front of the report that is shown: it then hands
/// every finding on to that report, whose answer decides whether the run goes
/// on; the record itself never stops it.
class RunRecord : public ReportSink {
 public:
  RunRecord() = default;
  explicit RunRecord(ReportSink& shown) : shown_(&shown) {}

  bool Take(const Finding& finding) override;

  /// Each step once its outcome is known; the grep step only after the
  /// unit directory was listed.
  const std::optional<StepOutcome>& disk() const { return disk_; }
  const std::optional<StepOutcome>& listing() const { return listing_; }
  const std::optional<StepOutcome>& grep() const { return grep_; }
  /// grep selected no line: the host has no runner unit.
  bool noRunnerUnits() const { return noRunnerUnits_; }
  /// Every listed entry, in listing order.
  const std::vector<RecordedUnit>& units() const { return units_; }

 private:
  // One overload for each kind of finding, and no catch-all: a kind that is
  // added to Finding does not compile until the record files it.
  void File(const DiskCheckStarted&) {}
  void File(const DiskChecked& disk);
  void File(const ListingStarted&) {}
  void File(const ListingChecked& listing);
  void File(const UnitChecked& checked);
  void File(const UnitShown& shown);
  void File(const ProbeChecked& probe);
  void File(const ChecksFinished&) {}

  // The entry of that name; nullptr when no status of it was taken.
  RecordedUnit* Entry(const std::string& unit);

  ReportSink* shown_ = nullptr;
  std::optional<StepOutcome> disk_;
  std::optional<StepOutcome> listing_;
  std::optional<StepOutcome> grep_;
  bool noRunnerUnits_ = false;
  std::vector<RecordedUnit> units_;
  std::map<std::string, std::size_t> places_;  // unit name to its index in units_
};

}  // namespace nodeprobe
