/*
 * Tests ParseUnitProperties on a full answer, on missing or unreadable restart counts and times,
 * and on answers without a usable LoadState. They also check that ShowArguments puts "--" before a
 * unit name that begins with "-".
 */
#include "unit_properties.h"

#include <gtest/gtest.h>

namespace nodeprobe {

namespace {

TEST(UnitProperties, ReadsTheAnswer) {
  Result<UnitProperties> read = ParseUnitProperties(
      "LoadState=loaded\nActiveState=active\nSubState=running\nNRestarts=12\nActiveEnterTimestamp=@1765000000\n");
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read->loadState, "loaded");
  EXPECT_EQ(read->activeState, "active");
  EXPECT_EQ(read->subState, "running");
  EXPECT_EQ(read->restarts, 12u);
  EXPECT_EQ(read->activeSince, 1765000000);
}

TEST(UnitProperties, MissingOrOddValues) {
  struct Case {
    const char* answer;
    std::optional<std::uint64_t> restarts;
    std::optional<std::int64_t> since;
  };
  // NRestarts=0 stays 0 while an empty time gives none; "@0" and a date without "@" give no time;
  // "-1" and "@12x" fail as numbers. The last case has the keys in another order and no final
  // newline.
  const Case kCases[] = {
      {"LoadState=not-found\nActiveState=inactive\nSubState=dead\nNRestarts=0\nActiveEnterTimestamp=\n", 0, {}},
      {"LoadState=loaded\nActiveEnterTimestamp=@0\n", {}, {}},
      {"LoadState=loaded\nNRestarts=\nActiveEnterTimestamp=Mon 2025-12-01 00:00:00 UTC\n", {}, {}},
      {"LoadState=loaded\nNRestarts=-1\nActiveEnterTimestamp=@12x\n", {}, {}},
      {"ActiveEnterTimestamp=@5\nLoadState=loaded\nNRestarts=3", 3, 5},
  };
  for (const Case& c : kCases) {
    Result<UnitProperties> read = ParseUnitProperties(c.answer);
    ASSERT_TRUE(read.ok()) << c.answer;
    EXPECT_EQ(read->restarts, c.restarts) << c.answer;
    EXPECT_EQ(read->activeSince, c.since) << c.answer;
  }
}

TEST(UnitProperties, NoLoadStateIsAnError) {
  // These are an empty answer, an empty LoadState and an answer with no LoadState line. Each one
  // has to fail.
  for (const char* answer : {"", "LoadState=\n", "ActiveState=active\nSubState=running\n"}) {
    Result<UnitProperties> read = ParseUnitProperties(answer);
    ASSERT_FALSE(read.ok()) << answer;
    EXPECT_NE(read.error().text().find("no LoadState"), std::string::npos);
  }
}

TEST(UnitProperties, DashedNamesComeAfterDoubleDash) {
  const std::vector<std::string> common{"show", "--timestamp=unix", "-p",
                                        "LoadState,ActiveState,SubState,NRestarts,ActiveEnterTimestamp"};
  std::vector<std::string> plain = common, dashed = common;
  // A dash inside the name does not call for "--"; only a leading dash does.
  plain.push_back("a-runner.service");
  dashed.insert(dashed.end(), {"--", "-runner.service"});
  EXPECT_EQ(ShowArguments("a-runner.service"), plain);
  EXPECT_EQ(ShowArguments("-runner.service"), dashed);
}

}  // namespace

}  // namespace nodeprobe
