#include "common/report_words.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace nodeprobe {

namespace {

// Every word of a table reads back as its own value, and a word that the
// table lacks (or one that differs only in case or a blank) as nothing.
template <typename Row, std::size_t N, typename Parse>
void ExpectEachWordParsesBack(const Row (&table)[N], Parse parse) {
  for (const Row& row : table) {
    SCOPED_TRACE(std::string(row.word));
    EXPECT_EQ(parse(row.word), row.value);
    EXPECT_EQ(WordOf(row.value), row.word);
    EXPECT_FALSE(parse(std::string(row.word) + " ").has_value());
  }
  for (const char* stranger : {"", "RUNNING", "Not-Running", "unknown-state", "other", "\xff"}) {
    bool known = false;
    for (const Row& row : table) known = known || row.word == stranger;
    if (!known) {
      EXPECT_FALSE(parse(stranger).has_value()) << stranger;
    }
  }
}

TEST(ReportWords, EveryWordParsesBackAndNoOtherDoes) {
  ExpectEachWordParsesBack(kUnitStatusWords, ParseUnitStatus);
  ExpectEachWordParsesBack(kRunnerUnitStateWords, ParseRunnerUnitState);
  ExpectEachWordParsesBack(kHostStepWords, ParseHostStep);
  ExpectEachWordParsesBack(kProbePhaseWords, ParseProbePhase);
  ExpectEachWordParsesBack(kProbeFailureWords, ParseProbeFailure);
}

// A detail's word names it only within its class: "other" is a word of
// every class, and a class's word of another class's detail is none of its.
TEST(ReportWords, DetailWordsParseBackWithinTheirClass) {
  for (const DetailWord& row : kFailureDetailWords) {
    SCOPED_TRACE(std::string(row.word));
    EXPECT_EQ(ParseFailureDetail(row.failure, row.word), row.value);
    EXPECT_EQ(FailureOf(row.value), row.failure);
  }
  EXPECT_EQ(ParseFailureDetail(ProbeFailure::Tls, "other"), FailureDetail::TlsOther);
  EXPECT_FALSE(ParseFailureDetail(ProbeFailure::Tls, "refused").has_value());
  EXPECT_FALSE(ParseFailureDetail(ProbeFailure::None, "other").has_value());
  EXPECT_FALSE(ParseFailureDetail(ProbeFailure::Connect, "").has_value());
}

// A report tells details apart by class and word alone: within a class no
// word stands twice, and every class has exactly one "other".
TEST(ReportWords, EachClassNamesEachDetailOnce) {
  std::map<ProbeFailure, std::set<std::string>> words;
  for (const DetailWord& d : kFailureDetailWords) {
    if (d.value == FailureDetail::None) continue;
    EXPECT_NE(d.failure, ProbeFailure::None) << d.word;
    EXPECT_TRUE(words[d.failure].insert(std::string(d.word)).second) << WordOf(d.failure) << " " << d.word;
  }
  for (const auto& [failure, name] : kProbeFailureWords) {
    if (failure == ProbeFailure::None) continue;
    EXPECT_EQ(words[failure].count("other"), 1u) << name;
  }
}

}  // namespace

}  // namespace nodeprobe
