// The manual page and the README document every metric family of the
// metrics file with its type, and no family that the file does not have;
// where they show a sample of the file, its HELP and TYPE lines are the
// ones written.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "files.h"
#include "metrics_report.h"

namespace nodeprobe {

namespace {

std::string SourceFile(const std::string& path) { return ReadFile(std::string(NODEPROBE_SOURCE_DIR) + "/" + path); }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The manual page with the escapes that its family names and HELP texts use
// written as the characters they stand for.
std::string ManualText() {
  return Replaced(Replaced(SourceFile("packaging/nodeprobe-metrics.1.in"), "\\-", "-"), "\\(aq", "'");
}

// The README's part on the metrics, up to the next part of its own level.
std::string ReadmeMetricsPart() {
  const std::string readme = SourceFile("README.md");
  const size_t begin = readme.find("\n## The fleet view");
  if (begin == std::string::npos) return "";
  return readme.substr(begin, readme.find("\n## ", begin + 1) - begin);
}

// The text after the first `from` up to the next `to`, or "" when either is missing.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t begin = text.find(from);
  if (begin == std::string::npos) return "";
  const size_t end = text.find(to, begin + from.size());
  return end == std::string::npos ? "" : text.substr(begin + from.size(), end - begin - from.size());
}

bool NameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool InWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }

// Every name in text that looks like a family's: "nodeprobe_" and more
// lower-case letters, digits and underscores, standing alone, not part of a
// recording rule's name (level:metric:operation).
std::set<std::string> FamilyNamesIn(const std::string& text) {
  static const std::string kPrefix = "nodeprobe_";
  std::set<std::string> names;
  for (size_t at = text.find(kPrefix); at != std::string::npos; at = text.find(kPrefix, at + 1)) {
    if (at > 0 && InWord(text[at - 1])) continue;
    size_t end = at + kPrefix.size();
    while (end < text.size() && NameCharacter(text[end])) ++end;
    if (end == at + kPrefix.size() || (end < text.size() && text[end] == ':')) continue;
    names.insert(text.substr(at, end - at));
  }
  return names;
}

// The names in the headings of the manual's METRICS section: the line after each ".TP".
std::set<std::string> ManualHeadings(const std::string& manual) {
  std::istringstream lines(Between(manual, "\n.SH METRICS\n", "\n.SH "));
  std::set<std::string> names;
  bool heading = false;
  for (std::string line; std::getline(lines, line);) {
    if (heading) names.merge(FamilyNamesIn(line));
    heading = line == ".TP";
  }
  return names;
}

std::map<std::string, const MetricFamilyRow*> FamiliesByName() {
  std::map<std::string, const MetricFamilyRow*> families;
  for (const MetricFamilyRow& row : MetricFamilies()) families[std::string(row.name)] = &row;
  return families;
}

std::set<std::string> CounterNames() {
  std::set<std::string> names;
  for (const MetricFamilyRow& row : MetricFamilies()) {
    if (row.type == prometheus::MetricType::Counter) names.insert(std::string(row.name));
  }
  return names;
}

const char* TypeWord(prometheus::MetricType type) {
  return type == prometheus::MetricType::Counter ? "counter" : type == prometheus::MetricType::Gauge ? "gauge" : "?";
}

// Each "# HELP" and "# TYPE" line of a sample of the file in text is the one
// that the family's row gives.
void ExpectSampleLinesOfTheFamilies(const std::string& text) {
  const auto families = FamiliesByName();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    for (const char* kind : {"# HELP ", "# TYPE "}) {
      if (!line.starts_with(kind)) continue;
      SCOPED_TRACE(line);
      const size_t nameEnd = line.find(' ', 7);
      const auto family = families.find(line.substr(7, nameEnd - 7));
      ASSERT_NE(family, families.end()) << "no such family";
      const std::string rest = nameEnd == std::string::npos ? "" : line.substr(nameEnd + 1);
      EXPECT_EQ(rest, line.starts_with("# HELP ") ? std::string(family->second->help)
                                                  : std::string(TypeWord(family->second->type)));
    }
  }
}

TEST(MetricDocs, ManualDocumentsEachFamilyWithItsType) {
  const std::string manual = ManualText();
  ASSERT_FALSE(manual.empty());
  std::set<std::string> names;
  for (const auto& [name, row] : FamiliesByName()) names.insert(name);
  EXPECT_EQ(ManualHeadings(manual), names) << "the METRICS section's headings";
  EXPECT_EQ(FamilyNamesIn(manual), names) << "the families named anywhere in the page";
  EXPECT_EQ(FamilyNamesIn(Between(manual, "gauges but", "a counter")), CounterNames());
  ExpectSampleLinesOfTheFamilies(manual);
}

TEST(MetricDocs, ReadmeDocumentsEachFamilyWithItsType) {
  const std::string part = ReadmeMetricsPart();
  ASSERT_FALSE(part.empty());
  std::set<std::string> names;
  for (const auto& [name, row] : FamiliesByName()) {
    names.insert(name);
    const bool shown = part.find("`" + name + "`") != std::string::npos ||
                       part.find("`" + name + "{") != std::string::npos ||
                       part.find("\n# HELP " + name + " ") != std::string::npos;
    EXPECT_TRUE(shown) << name << " is neither quoted nor in a sample with its HELP line";
  }
  EXPECT_EQ(FamilyNamesIn(part), names) << "the families named in the part on the metrics";
  EXPECT_EQ(FamilyNamesIn(Between(part, "gauges but", "a counter")), CounterNames());
  ExpectSampleLinesOfTheFamilies(part);
}

}  // namespace

}  // namespace nodeprobe
