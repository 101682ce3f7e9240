/*
 * Builds the one-line status from an Assessment. It gives the reason the report is unusable if
 * there is one, else the problems in classes, else what was found. Classes orders the kinds
 * present and gives each its worst state. Group counts each class's distinct subjects and Phrase
 * words the class. The result is cut to maxBytes.
 */
#include "status_summary.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "common/report_words.h"

namespace nodeprobe::plugin {

namespace {

// Count(1, "runner", "runners") gives "1 runner"; 0 and more take the plural.
std::string Count(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// What a class of problems says before its subjects.
std::string Phrase(const Assessment& assessment, ProblemKind kind, const std::string& note, std::size_t count,
                   const Thresholds& thresholds) {
  const CertificateDays& days = thresholds.certificateDays;
  switch (kind) {
    case ProblemKind::RunnerDown:
      // count is the distinct runners down, set against all runners: "1 of 4 runners down".
      return std::to_string(count) + " of " + Count(assessment.runners, "runner", "runners") + " down";
    case ProblemKind::TooFewRunning:
      // Takes no count of subjects: it states how many run against the minimum the thresholds set.
      return std::to_string(assessment.runnersRunning) + " of " + Count(assessment.runners, "runner", "runners") +
             " running (fewer than --min-runners " + std::to_string(thresholds.minRunners) + ")";
    case ProblemKind::ServerUnreachable:
      return Count(count, "server", "servers") + " unreachable";
    case ProblemKind::CertificateEnded:
      return Count(count, "certificate", "certificates") + " ended";
    case ProblemKind::CertificateCritical:
      return Count(count, "certificate", "certificates") + " ending within " + std::to_string(days.crit) + " days";
    case ProblemKind::RunnerUnsettled:
      // For unsettled runners, note is the state word, which Classes keeps apart per word.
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
  // Reached only for a value outside the listed kinds.
  return "problem";
}

// How a subject shows in its class: a server's answer goes with it.
std::string Shown(const Problem& problem) {
  if (problem.kind == ProblemKind::ServerError) return problem.subject + " answered " + problem.note;
  return problem.subject;
}

// One class of problems: "2 servers unreachable (a, b)". Subjects are
// counted once each, so that many runners of one server make one server; a
// class with none to name (a count's range that alerts at 0, a minimum) is
// its phrase alone.
std::string Group(const Assessment& assessment, ProblemKind kind, const std::string& note,
                  const Thresholds& thresholds) {
  std::vector<std::string> subjects;
  std::unordered_set<std::string> seen;  // a host may list thousands of units
  bool any = false;
  for (const Problem& problem : assessment.problems) {
    // Unsettled runners count toward this group only when their state word matches, so each word
    // gets its own group.
    if (problem.kind != kind || (kind == ProblemKind::RunnerUnsettled && problem.note != note)) continue;
    any = true;
    std::string shown = Shown(problem);
    // Empty subjects are neither named nor counted, so a class such as TooFewRunning, with no
    // subjects, gets its phrase alone.
    if (!shown.empty() && seen.insert(shown).second) subjects.push_back(std::move(shown));
  }
  // An empty string tells ProblemsText to leave this class out.
  if (!any) return {};
  std::string text = Phrase(assessment, kind, note, subjects.size(), thresholds);
  if (subjects.empty()) return text;
  text += " (";
  // Names at most kSubjectsShown subjects and adds "+N more" for the rest.
  for (std::size_t i = 0; i < std::min(subjects.size(), kSubjectsShown); ++i) text += (i ? ", " : "") + subjects[i];
  if (subjects.size() > kSubjectsShown) text += " +" + std::to_string(subjects.size() - kSubjectsShown) + " more";
  return text + ")";
}

// The classes present, each with its state (the worst of its problems),
// worst state first and otherwise in the order of ProblemKind; runners in
// an unsettled state make a class for each state word.
std::vector<std::tuple<PluginState, ProblemKind, std::string>> Classes(const Assessment& assessment) {
  std::vector<std::tuple<PluginState, ProblemKind, std::string>> classes;
  // Walks the kinds by number from 0 through GrepFailed, so classes are appended in ProblemKind
  // order. The stable sort below keeps that order among classes of equal state.
  for (int kind = 0; kind <= static_cast<int>(ProblemKind::GrepFailed); ++kind) {
    for (const Problem& problem : assessment.problems) {
      if (static_cast<int>(problem.kind) != kind) continue;
      // Other kinds get an empty note, so all their problems fall into one class.
      const std::string note = problem.kind == ProblemKind::RunnerUnsettled ? problem.note : std::string();
      auto known = std::find_if(classes.begin(), classes.end(), [&](const auto& c) {
        return std::get<1>(c) == problem.kind && std::get<2>(c) == note;
      });
      if (known == classes.end()) {
        classes.emplace_back(problem.state, problem.kind, note);
      } else {
        // A class's state is the worst state among its problems.
        std::get<0>(*known) = Worse(std::get<0>(*known), problem.state);
      }
    }
  }
  // Sorts with IsWorse as the less-than test, so the worse state comes first.
  std::stable_sort(classes.begin(), classes.end(),
                   [](const auto& a, const auto& b) { return IsWorse(std::get<0>(a), std::get<0>(b)); });
  return classes;
}

std::string ProblemsText(const Assessment& assessment, const Thresholds& thresholds) {
  std::string text;
  for (const auto& [state, kind, note] : Classes(assessment)) {
    const std::string group = Group(assessment, kind, note, thresholds);
    if (!group.empty()) text += (text.empty() ? "" : ", ") + group;
  }
  return text;
}

std::string FoundText(const Assessment& assessment) {
  if (assessment.runners == 0) return "no runner units";
  std::string text = Count(assessment.runners, "runner", "runners") + ":";
  std::string states;
  // States follow the order of kRunnerUnitStateWords, and states with no runners are left out: "4
  // runners: 3 running, 1 masked".
  for (const auto& [state, word] : kRunnerUnitStateWords) {
    const std::size_t count = assessment.byState[static_cast<std::size_t>(state)];
    if (count) states += (states.empty() ? " " : ", ") + std::to_string(count) + " " + std::string(word);
  }
  text += states.empty() ? " no state from systemd" : states;
  if (assessment.serversReached) text += ", " + Count(assessment.serversReached, "server", "servers") + " reachable";
  return text;
}

}  // namespace

std::string StatusSummary(const Assessment& assessment, const Thresholds& thresholds, std::size_t maxBytes) {
  // The unusable reason wins over problems, and problems win over the found text.
  std::string text = !assessment.unusable.empty()  ? assessment.unusable
                     : assessment.problems.empty() ? FoundText(assessment)
                                                   : ProblemsText(assessment, thresholds);
  // With maxBytes 10, a longer text keeps 7 bytes and gains "...".
  if (text.size() > maxBytes) text = text.substr(0, maxBytes > 3 ? maxBytes - 3 : 0) + "...";
  return text;
}

}  // namespace nodeprobe::plugin
