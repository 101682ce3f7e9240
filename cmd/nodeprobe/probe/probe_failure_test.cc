#include "probe/probe_failure.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace nodeprobe {

namespace {

// A report tells details apart by class and label alone: within a class no
// label stands twice, and every class has exactly one "other".
TEST(FailureTable, EachClassNamesEachDetailOnce) {
  std::map<ProbeFailure, std::set<std::string>> labels;
  for (const DetailName& d : DetailNames()) {
    EXPECT_NE(d.failure, ProbeFailure::None) << d.label;
    EXPECT_TRUE(labels[d.failure].insert(std::string(d.label)).second) << FailureLabel(d.failure) << " " << d.label;
  }
  for (const auto& [failure, name] : FailureNames()) {
    if (failure == ProbeFailure::None) continue;
    EXPECT_EQ(labels[failure].count("other"), 1u) << name;
  }
}

}  // namespace

}  // namespace nodeprobe
