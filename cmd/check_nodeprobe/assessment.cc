/*
 * Turns a parsed report into an Assessment: each listed entry gets a verdict of facts, a hint and
 * a state, and every finding goes into one shared problem list whose worst state becomes the
 * host's state. AssessReport first rejects a stale or future report through Staleness. It then
 * records failed host steps and counts the whole listing with CountListing, so that runner-down
 * and unreachable findings take the state their count's range gives. Only then does a UnitAssessor
 * judge each entry against those counts. Distinct names are assigned once all verdicts exist, and
 * problems that only the counts raise come last.
 */
#include "assessment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "distinct_name.h"
#include "safe_text.h"

namespace nodeprobe::plugin {

namespace {

// Turns the seconds left on a certificate into fractional days.
constexpr double kSecondsPerDay = 86400;

// Rounds to one decimal, e.g. 2.96 gives "3.0"; snprintf truncates to the buffer rather than
// writing past it.
std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Rounds down to whole seconds, e.g. 29.7 gives "29 s"; a negative value would floor away from
// zero, so every caller passes a value it has clamped or negated to be positive.
std::string Seconds(double seconds) { return std::to_string(static_cast<long long>(std::floor(seconds))) + " s"; }

// An empty optional matches nothing, so an entry without a systemd state is never in any listed
// group.
bool Is(const std::optional<RunnerUnitState>& state, std::initializer_list<RunnerUnitState> states) {
  return state && std::find(states.begin(), states.end(), *state) != states.end();
}

// Where systemd gave a state, the state decides; without it, what systemctl
// status decided: a failed query is what the console report answers with
// its restart hint, so it is a runner down.
bool IsDown(const UnitEntry& unit) {
  return unit.state ? Is(unit.state, {RunnerUnitState::Inactive, RunnerUnitState::Failed})
                    : unit.status == UnitStatus::NotRunning;
}

// Reloading and Exited do not count as running here, although AddRestartFacts treats them
// alongside Running.
bool IsRunning(const UnitEntry& unit) {
  return unit.state ? unit.state == RunnerUnitState::Running : unit.status == UnitStatus::Running;
}

// The states that the counts of the whole listing get from their ranges,
// decided before any entry is, since each entry's share takes that state.
struct CountStates {
  std::size_t down = 0;
  std::size_t running = 0;
  std::set<std::string> unreachable;  // shown labels: many runners of one server make one
  // Ok means the count lies within its ranges, and then the matching entries raise nothing for it.
  PluginState downState = PluginState::Ok;
  PluginState unreachableState = PluginState::Ok;
};

// One pass over every entry, made before any verdict, because each entry's down or unreachable
// finding takes the state computed here. Servers are counted by their shown label, so two raw
// names that render alike merge into one.
CountStates CountListing(const std::vector<UnitEntry>& units, const Thresholds& thresholds) {
  CountStates counts;
  for (const UnitEntry& unit : units) {
    counts.down += IsDown(unit) ? 1 : 0;
    counts.running += IsRunning(unit) ? 1 : 0;
    if (unit.probe && !unit.probe->reachable) counts.unreachable.insert(SafeText(unit.probe->server));
  }
  counts.downState = thresholds.runnersDown.StateOf(counts.down);
  counts.unreachableState = thresholds.serversUnreachable.StateOf(counts.unreachable.size());
  return counts;
}

// The verdict on one entry while it is made, and the problems it adds.
class UnitAssessor {
 public:
  // Holds references to the entry, report, thresholds, counts and the shared problem list, so the
  // assessor must not outlive them. isUnit is false only for NotFound; an entry with no state
  // compares unequal to NotFound and counts as a unit.
  UnitAssessor(const UnitEntry& unit, const Report& report, Timestamp now, const Thresholds& thresholds,
               const CountStates& counts, std::vector<Problem>& problems)
      : unit_(unit), report_(report), now_(now), thresholds_(thresholds), counts_(counts), problems_(problems) {
    verdict_.name = SafeText(unit.name);
    verdict_.isUnit = unit.state != RunnerUnitState::NotFound;
    verdict_.restarts = unit.restarts;
  }

  UnitVerdict Assess() {
    AddStateFacts();
    AddRestartFacts();
    if (unit_.configured == false) facts_.push_back("no server configured");
    if (unit_.probe) AddProbeFacts(*unit_.probe);
    std::string text;
    for (const std::string& fact : facts_) text += (text.empty() ? "" : ", ") + fact;
    verdict_.text = text;
    verdict_.hint = hint_;
    return verdict_;
  }

  /// The shown label of the entry's server; empty without a probe.
  const std::string& server() const { return server_; }

 private:
  // A finding whose state is OK (a count that its ranges allow) is none.
  void Raise(PluginState state, ProblemKind kind, std::string subject, std::string note = {}) {
    // The verdict keeps the worst state raised so far; problems are appended in the order entries
    // are assessed.
    if (state == PluginState::Ok) return;
    verdict_.state = Worse(verdict_.state, state);
    problems_.push_back({state, kind, std::move(subject), std::move(note)});
  }

  void AddStateFacts() {
    if (unit_.state) {
      facts_.push_back(std::string(WordOf(*unit_.state)));
    } else if (unit_.status == UnitStatus::Running) {
      facts_.push_back("running");
    } else if (unit_.status == UnitStatus::NotRunning) {
      facts_.push_back("not running");
    } else {
      facts_.push_back("status unknown");
    }
    // A down entry takes the count's state rather than a fixed one: with ranges under which one
    // runner down is WARNING, the entry is WARNING. The hint is set even when that state is Ok.
    if (IsDown(unit_)) {
      Raise(counts_.downState, ProblemKind::RunnerDown, verdict_.name);
      hint_ = RestartHint();
    }
    // Transitional states warn at a fixed WARNING, with systemd's word for the state as the note.
    if (Is(unit_.state, {RunnerUnitState::Activating, RunnerUnitState::Deactivating, RunnerUnitState::Reloading,
                         RunnerUnitState::Exited})) {
      Raise(PluginState::Warning, ProblemKind::RunnerUnsettled, verdict_.name, std::string(WordOf(*unit_.state)));
    }
  }

  // The command to run, for a name that shows as it is listed; a name
  // starting with '-' goes after "--" so that systemctl does not read it as
  // an option.
  std::string RestartHint() const {
    // A name that SafeText would alter is not printed at all. For example, "-x.service" gives
    // "restart with systemctl restart -- -x.service".
    if (!IsSafeText(unit_.name)) return "restart it with systemctl restart (its name holds characters not shown here)";
    return "restart with systemctl restart " + std::string(unit_.name.starts_with('-') ? "-- " : "") + unit_.name;
  }

  void AddRestartFacts() {
    // Needs a nonzero restart count and a start time; a zero count or no count adds nothing.
    if (!unit_.restarts || *unit_.restarts == 0 || !unit_.activeSince) return;
    if (!Is(unit_.state, {RunnerUnitState::Running, RunnerUnitState::Reloading, RunnerUnitState::Exited})) return;
    // Measured to the report's end, not to now, so a report's age does not push a recent restart
    // out of the window. With a 300 s window and activeSince 120 s before endedAt, this gives
    // "restarted 2 times, active for 120 s" and a WARNING.
    const double active = SecondsBetween(*unit_.activeSince, report_.endedAt);
    if (active >= static_cast<double>(thresholds_.restartWindow.count())) return;
    const std::string restarts = std::to_string(*unit_.restarts);
    facts_.push_back("restarted " + restarts + (*unit_.restarts == 1 ? " time" : " times") + ", active for " +
                     Seconds(std::max(active, 0.0)));
    Raise(PluginState::Warning, ProblemKind::RunnerRestarted, verdict_.name, restarts);
  }

  void AddProbeFacts(const ProbeFacts& probe) {
    // Kept for the reached set in AssessReport and as the subject of server and certificate
    // problems.
    server_ = SafeText(probe.server);
    if (!probe.reachable) {
      // The reason and detail join as "connect: refused".
      std::string why = SafeText(probe.reason.empty() ? "no reason given" : probe.reason);
      if (!probe.detail.empty()) why += ": " + SafeText(probe.detail);
      facts_.push_back("server " + server_ + " unreachable (" + why + ")");
      Raise(counts_.unreachableState, ProblemKind::ServerUnreachable, server_);
    } else if (probe.httpStatus) {
      facts_.push_back("server " + server_ + " answered " + std::to_string(*probe.httpStatus));
      // Only 5xx answers warn; any other status is reported as a fact only.
      if (*probe.httpStatus >= 500) {
        Raise(PluginState::Warning, ProblemKind::ServerError, server_, std::to_string(*probe.httpStatus));
      }
    } else {
      facts_.push_back("server " + server_ + " reachable");
    }
    // Certificate facts are added in whichever of the three branches above was taken.
    if (probe.certificate) AddCertificateFacts(*probe.certificate);
  }

  void AddCertificateFacts(const CertificateFacts& certificate) {
    if (!certificate.verified) facts_.push_back("certificate not verified");
    if (!certificate.expiresAt) return;
    const double days = SecondsBetween(now_, *certificate.expiresAt) / kSecondsPerDay;
    // Read back in AssessReport to find the earliest expiry across all entries.
    verdict_.certificateDays = days;
    // The absolute value lets a past expiry read as "ended 1.5 days ago".
    const std::string shown = OneDecimal(std::fabs(days)) + " days";
    const CertificateDays& limits = thresholds_.certificateDays;
    // Zero or fewer days is CRITICAL whatever the limits, and the limits are not checked.
    if (days <= 0) {
      facts_.push_back("certificate ended " + shown + " ago");
      Raise(PluginState::Critical, ProblemKind::CertificateEnded, server_, shown);
      return;
    }
    facts_.push_back("certificate ends in " + shown);
    // The comparison is strict: with crit 7, exactly 7.0 days is not critical. Critical is tested
    // first, so when the warn limit is larger it only catches the days between the two limits.
    if (days < static_cast<double>(limits.crit)) {
      Raise(PluginState::Critical, ProblemKind::CertificateCritical, server_, shown);
    } else if (days < static_cast<double>(limits.warn)) {
      Raise(PluginState::Warning, ProblemKind::CertificateWarning, server_, shown);
    }
  }

  const UnitEntry& unit_;
  const Report& report_;
  Timestamp now_;
  const Thresholds& thresholds_;
  const CountStates& counts_;
  std::vector<Problem>& problems_;
  UnitVerdict verdict_;
  std::vector<std::string> facts_;
  std::string hint_;
  std::string server_;
};

// An empty error still gives the problem a subject.
std::string StepError(const std::string& error) { return SafeText(error.empty() ? "no reason given" : error); }

// Host steps go in first, all UNKNOWN. A missing listing means the run ended before listing; a
// grep error is raised only when the listing itself succeeded.
void AssessSteps(const Report& report, std::vector<Problem>& problems) {
  if (!report.disk.ok)
    problems.push_back({PluginState::Unknown, ProblemKind::DiskFailed, StepError(report.disk.error), {}});
  if (!report.listing) {
    problems.push_back({PluginState::Unknown, ProblemKind::ListingFailed, "the run ended before it", {}});
  } else if (!report.listing->ok) {
    problems.push_back({PluginState::Unknown, ProblemKind::ListingFailed, StepError(report.listing->error), {}});
  } else if (report.listing->grepError && !report.listing->noRunnerUnits) {
    // grep's error on a host without runner units is no failure.
    problems.push_back({PluginState::Unknown, ProblemKind::GrepFailed, StepError(*report.listing->grepError), {}});
  }
}

// Why a report that ended at `ended` cannot be used at `now`, or "".
std::string Staleness(Timestamp ended, Timestamp now, const Thresholds& thresholds) {
  // Positive for a report in the past, negative for one that ended after now.
  const double age = SecondsBetween(ended, now);
  // With a 10 s slack, a report ending 5 s in the future is accepted and one ending 15 s ahead is
  // not.
  if (age < -static_cast<double>(thresholds.futureSlack.count())) {
    return "ended " + Seconds(-age) + " after the time now (a clock set back, or a bad report)";
  }
  // A report that ended 30 s ago under --max-age 10 gives "is 30 s old, older than --max-age 10:
  // ...".
  if (age > static_cast<double>(thresholds.maxAge.count())) {
    return "is " + Seconds(age) + " old, older than --max-age " + std::to_string(thresholds.maxAge.count()) +
           ": nodeprobe-metrics.timer may have stopped";
  }
  return {};
}

// What the counts add beyond the entries' own problems: a range that alerts
// with none to name, and a minimum not met.
void AddCountProblems(const CountStates& counts, const Thresholds& thresholds, std::vector<Problem>& problems) {
  // A range that alerts even on a count of zero has no entry to carry the alert, so it becomes a
  // problem with no subject.
  if (counts.down == 0 && counts.downState != PluginState::Ok)
    problems.push_back({counts.downState, ProblemKind::RunnerDown, {}, {}});
  if (counts.unreachable.empty() && counts.unreachableState != PluginState::Ok)
    problems.push_back({counts.unreachableState, ProblemKind::ServerUnreachable, {}, {}});
  // With minRunners 0 this never fires, since no unsigned count is below 0.
  if (counts.running < thresholds.minRunners)
    problems.push_back({PluginState::Critical, ProblemKind::TooFewRunning, {}, {}});
}

}  // namespace

// The reason is bounded by SafeSentence to kUnusableTextBytes.
Assessment UnusableReport(std::string_view why, std::optional<double> ageSeconds) {
  Assessment assessment;
  assessment.state = PluginState::Unknown;
  assessment.unusable = SafeSentence(why, kUnusableTextBytes);
  assessment.reportAgeSeconds = ageSeconds;
  return assessment;
}

Assessment AssessReport(const Report& report, Timestamp now, const Thresholds& thresholds,
                        const std::string& shownName) {
  // Computed once; it is clamped to 0 for a report within the future slack, so no negative age is
  // recorded.
  const double age = SecondsBetween(report.endedAt, now);
  if (std::string stale = Staleness(report.endedAt, now, thresholds); !stale.empty()) {
    return UnusableReport(shownName + " " + stale, std::max(age, 0.0));
  }
  Assessment assessment;
  assessment.reportAgeSeconds = std::max(age, 0.0);
  AssessSteps(report, assessment.problems);
  // The counts must exist before the loop, since each assessor raises with the states they hold.
  const CountStates counts = CountListing(report.units, thresholds);
  std::set<std::string> reached;
  for (const UnitEntry& unit : report.units) {
    UnitAssessor assessor(unit, report, now, thresholds, counts, assessment.problems);
    assessment.units.push_back(assessor.Assess());
    ++assessment.runners;
    // Entries without a systemd state are counted in runners but in no byState slot.
    if (unit.state) ++assessment.byState[static_cast<size_t>(*unit.state)];
    // Only servers that answered, counted by the label the assessor showed.
    if (unit.probe && unit.probe->reachable) reached.insert(assessor.server());
    const std::optional<double>& days = assessment.units.back().certificateDays;
    // Keeps the smallest value, including a negative one for a certificate that has already ended.
    if (days && (!assessment.earliestCertificateDays || *days < *assessment.earliestCertificateDays)) {
      assessment.earliestCertificateDays = days;
    }
  }
  std::vector<std::string_view> listed;
  for (const UnitEntry& unit : report.units) listed.push_back(unit.name);
  // The distinct names are matched to the verdicts by position in listing order.
  std::vector<std::string> distinct = DistinctNames(listed);
  for (size_t i = 0; i < distinct.size(); ++i) assessment.units[i].distinctName = std::move(distinct[i]);
  // Added after the entry loop, so count-only problems follow every entry's own problems.
  AddCountProblems(counts, thresholds, assessment.problems);
  assessment.runnersRunning = counts.running;
  assessment.serversUnreachable = counts.unreachable.size();
  assessment.serversReached = reached.size();
  // With no problems the host stays Ok.
  for (const Problem& problem : assessment.problems) assessment.state = Worse(assessment.state, problem.state);
  return assessment;
}

}  // namespace nodeprobe::plugin
