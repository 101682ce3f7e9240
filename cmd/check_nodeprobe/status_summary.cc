#include "status_summary.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace nodeprobe::plugin {

namespace {

// How many units or servers a class names before "+N more".
constexpr std::size_t kSubjectsShown = 3;

std::string Count(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// What a class of problems says before its subjects.
std::string Phrase(const Assessment& assessment, ProblemKind kind, const std::string& note, std::size_t count,
                   const CertificateDays& days) {
  switch (kind) {
    case ProblemKind::RunnerDown:
      return std::to_string(count) + " of " + Count(assessment.runners, "runner", "runners") + " down";
    case ProblemKind::ServerUnreachable:
      return Count(count, "server", "servers") + " unreachable";
    case ProblemKind::CertificateEnded:
      return Count(count, "certificate", "certificates") + " ended";
    case ProblemKind::CertificateCritical:
      return Count(count, "certificate", "certificates") + " ending within " + std::to_string(days.crit) + " days";
    case ProblemKind::RunnerUnsettled:
      return Count(count, "runner", "runners") + " " + note;
    case ProblemKind::RunnerRestarted:
      return Count(count, "runner", "runners") + " restarted recently";
    case ProblemKind::ServerError:
      return Count(count, "server", "servers") + " answering 500 or above";
    case ProblemKind::CertificateWarning:
      return Count(count, "certificate", "certificates") + " ending within " + std::to_string(days.warn) + " days";
    case ProblemKind::DiskFailed:
      return "disk report failed";
    case ProblemKind::ListingFailed:
      return "service listing failed";
    case ProblemKind::GrepFailed:
      return "keeping the runner names failed";
  }
  return "problem";
}

// How a subject shows in its class: a server's answer goes with it.
std::string Shown(const Problem& problem) {
  if (problem.kind == ProblemKind::ServerError) return problem.subject + " answered " + problem.note;
  return problem.subject;
}

// One class of problems: "2 servers unreachable (a, b)". Subjects are
// counted once each, so that many runners of one server make one server.
std::string Group(const Assessment& assessment, ProblemKind kind, const std::string& note,
                  const CertificateDays& days) {
  std::vector<std::string> subjects;
  std::unordered_set<std::string> seen;  // a host may list thousands of units
  for (const Problem& problem : assessment.problems) {
    if (problem.kind != kind || (kind == ProblemKind::RunnerUnsettled && problem.note != note)) continue;
    std::string shown = Shown(problem);
    if (seen.insert(shown).second) subjects.push_back(std::move(shown));
  }
  if (subjects.empty()) return {};
  std::string text = Phrase(assessment, kind, note, subjects.size(), days) + " (";
  for (std::size_t i = 0; i < std::min(subjects.size(), kSubjectsShown); ++i) text += (i ? ", " : "") + subjects[i];
  if (subjects.size() > kSubjectsShown) text += " +" + std::to_string(subjects.size() - kSubjectsShown) + " more";
  return text + ")";
}

std::string ProblemsText(const Assessment& assessment, const CertificateDays& days) {
  std::string text;
  auto add = [&text](const std::string& group) {
    if (!group.empty()) text += (text.empty() ? "" : ", ") + group;
  };
  for (int kind = 0; kind <= static_cast<int>(ProblemKind::GrepFailed); ++kind) {
    const auto problemKind = static_cast<ProblemKind>(kind);
    if (problemKind != ProblemKind::RunnerUnsettled) {
      add(Group(assessment, problemKind, {}, days));
      continue;
    }
    std::vector<std::string> notes;
    for (const Problem& problem : assessment.problems) {
      if (problem.kind == problemKind && std::find(notes.begin(), notes.end(), problem.note) == notes.end()) {
        notes.push_back(problem.note);
      }
    }
    for (const std::string& note : notes) add(Group(assessment, problemKind, note, days));
  }
  return text;
}

std::string FoundText(const Assessment& assessment) {
  if (assessment.runners == 0) return "no runner units";
  std::string text = Count(assessment.runners, "runner", "runners") + ":";
  std::string states;
  for (const SystemdStateName& entry : SystemdStateNames()) {
    const std::size_t count = assessment.byState[static_cast<std::size_t>(entry.state)];
    if (count) states += (states.empty() ? " " : ", ") + std::to_string(count) + " " + std::string(entry.label);
  }
  text += states.empty() ? " no state from systemd" : states;
  if (assessment.serversReached) text += ", " + Count(assessment.serversReached, "server", "servers") + " reachable";
  return text;
}

}  // namespace

std::string StatusSummary(const Assessment& assessment, const CertificateDays& days, std::size_t maxBytes) {
  std::string text = !assessment.unusable.empty()  ? assessment.unusable
                     : assessment.problems.empty() ? FoundText(assessment)
                                                   : ProblemsText(assessment, days);
  if (text.size() > maxBytes) text = text.substr(0, maxBytes > 3 ? maxBytes - 3 : 0) + "...";
  return text;
}

}  // namespace nodeprobe::plugin
