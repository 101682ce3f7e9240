/*
 * Files each finding a RunRecord takes: std::visit picks the File overload for its kind, then the
 * finding goes on to the shown sink when there is one. UnitChecked creates a name's entry, found
 * through places_; UnitShown and ProbeChecked add to that entry and are dropped when none exists.
 */
#include "run_record.h"

#include <utility>

#include "checks/user_info_mask.h"
#include "server_label.h"

namespace nodeprobe {

std::optional<bool> RecordedUnit::Configured() const {
  // An entry whose status is not Running, or that systemd reports as not found, gives nothing;
  // otherwise a recorded probe means configured.
  if (status != UnitState::Running || state == RunnerUnitState::NotFound) return std::nullopt;
  return probe.has_value();
}

bool RunRecord::Take(const Finding& finding) {
  std::visit([this](const auto& f) { File(f); }, finding);
  return shown_ == nullptr || shown_->Take(finding);
}

void RunRecord::File(const DiskChecked& disk) { disk_ = StepOutcome{disk.error, disk.stdErr}; }

void RunRecord::File(const ListingChecked& listing) {
  listing_ = StepOutcome{listing.listError, listing.listStdErr};
  // When the listing failed, grep_ stays unset and noRunnerUnits_ is false, whatever the finding
  // holds.
  if (!listing.listError) grep_ = StepOutcome{listing.grepError, listing.grepStdErr};
  noRunnerUnits_ = !listing.listError && listing.noRunnerUnits;
}

void RunRecord::File(const UnitChecked& checked) {
  RecordedUnit fresh;
  fresh.unit = checked.unit;
  fresh.status = checked.state;
  // The index offered is the current size, so a new name is appended at it. A name seen before
  // keeps its index, and its entry is replaced whole, dropping facts from an earlier show or
  // probe.
  auto [place, added] = places_.try_emplace(checked.unit, units_.size());
  if (added) {
    units_.push_back(std::move(fresh));
  } else {
    units_[place->second] = std::move(fresh);
  }
}

void RunRecord::File(const UnitShown& shown) {
  RecordedUnit* entry = Entry(shown.unit);
  if (entry == nullptr || !shown.properties.ok()) return;
  entry->state = StateOf(*shown.properties);
  // systemd restarts nothing of an entry that is no unit; its count of 0
  // says nothing.
  if (entry->state != RunnerUnitState::NotFound) entry->restarts = shown.properties->restarts;
  entry->activeSince = shown.properties->activeSince;
}

void RunRecord::File(const ProbeChecked& probe) {
  RecordedUnit* entry = Entry(probe.unit);
  if (entry == nullptr) return;
  entry->probe = RecordedProbe{ServerLabel(probe.checkUrl), MaskUserInfo(probe.checkUrl), probe.result};
}

RecordedUnit* RunRecord::Entry(const std::string& unit) {
  auto place = places_.find(unit);
  return place == places_.end() ? nullptr : &units_[place->second];
}

}  // namespace nodeprobe
