/*
 * Tests for reading `systemctl show` answers and cutting them into parts, and for ShowUnits.
 * ShowUnits is run against FakeShow, which answers from a name-to-text map and records each call's
 * arguments. With it, the tests check both the single batch call and the fallback to one call per
 * unit, along with the exact arguments each call got.
 */
#include "checks/unit_query.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/buffer.h"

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

// "NRestarts=0" reads as 0, not nothing. The last case has its keys out of order and no final line
// end, and still reads 3 and 5.
TEST(UnitProperties, MissingOrOddValues) {
  struct Case {
    const char* answer;
    std::optional<std::uint64_t> restarts;
    std::optional<std::int64_t> since;
  };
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
  // These three cases fail for different reasons: no lines at all, an empty LoadState, and no
  // LoadState key at all.
  for (const char* answer : {"", "LoadState=\n", "ActiveState=active\nSubState=running\n"}) {
    Result<UnitProperties> read = ParseUnitProperties(answer);
    ASSERT_FALSE(read.ok()) << answer;
    EXPECT_NE(read.error().text().find("no LoadState"), std::string::npos);
  }
}

TEST(UnitQuery, SplitsTheAnswerAtBlankLines) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(SplitShowAnswer("LoadState=loaded\nSubState=running\n\nLoadState=not-found\n"),
            (Parts{"LoadState=loaded\nSubState=running\n", "LoadState=not-found\n"}));
  // No final line end, and blank lines around or doubled, make no empty part.
  EXPECT_EQ(SplitShowAnswer("\nLoadState=a\n\n\nLoadState=b"), (Parts{"LoadState=a\n", "LoadState=b"}));
  EXPECT_EQ(SplitShowAnswer(""), Parts{});
  EXPECT_EQ(SplitShowAnswer("\n\n"), Parts{});
}

// A stand-in systemctl: answers each `show` from its table, one part per
// unit, and fails the whole call when one name is not in it, as systemctl
// does for a name it refuses; records every call's arguments.
struct FakeShow {
  std::map<std::string, std::string> answers;
  std::vector<std::vector<std::string>> calls;
  std::string extra;  // appended to a call's answer for several units

  // The first four arguments are "show", "--timestamp=unix", "-p" and the property list; the unit
  // names start after them.
  CapturedRun operator()(std::string name, std::vector<std::string> args, BufferPtr, const CommandLimits&) {
    EXPECT_EQ(name, "systemctl");
    calls.push_back(args);
    CapturedRun run{{}, std::make_shared<Buffer>(), std::make_shared<Buffer>()};
    std::vector<std::string> units(args.begin() + 4, args.end());
    // A leading "--" is dropped, so batch calls and single "--" calls are looked up by name alone.
    if (!units.empty() && units.front() == "--") units.erase(units.begin());
    std::string text;
    for (const std::string& unit : units) {
      auto found = answers.find(unit);
      // One unknown name fails the whole call with no output, so ShowUnits must fall back to one
      // call per unit.
      if (found == answers.end()) {
        run.error = Error::Of("exit status 1");
        return run;
      }
      // Each answer ends in '\n', so joining with another '\n' leaves one blank line between
      // units, as SplitShowAnswer expects.
      text += (text.empty() ? "" : "\n") + found->second;
    }
    // The extra text is added only for a call with several units, so it spoils the batch answer
    // but never a single unit's answer.
    if (units.size() > 1) text += extra;
    run.stdOut->Append(text);
    return run;
  }
};

// Builds the arguments a show call is expected to get: the fixed options, then the given tail.
std::vector<std::string> Show(std::vector<std::string> tail) {
  std::vector<std::string> args{"show", "--timestamp=unix", "-p",
                                "LoadState,ActiveState,SubState,NRestarts,ActiveEnterTimestamp"};
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

// Prints each unit as "name=LoadState;" or "name=error: text;", so a whole result can be compared
// as one string.
std::string LoadStates(const std::vector<UnitShown>& shown) {
  std::string text;
  for (const UnitShown& s : shown) {
    text +=
        s.unit + "=" + (s.properties.ok() ? s.properties->loadState : "error: " + s.properties.error().text()) + ";";
  }
  return text;
}

// All three names are known, so one call yields three parts. The answer for "c-runner.service"
// lacks a LoadState, which fails only that unit.
TEST(UnitQuery, OneShowForAllUnitsInOrder) {
  FakeShow fake;
  fake.answers = {{"b-runner.service", "LoadState=loaded\nNRestarts=2\n"},
                  {"-a-runner.service", "LoadState=not-found\n"},
                  {"c-runner.service", "ActiveState=active\n"}};
  std::vector<UnitShown> shown =
      ShowUnits(std::ref(fake), {"b-runner.service", "-a-runner.service", "c-runner.service"}, CommandLimits{});
  EXPECT_EQ(fake.calls, (std::vector<std::vector<std::string>>{
                            Show({"--", "b-runner.service", "-a-runner.service", "c-runner.service"})}));
  // A part without a LoadState is that unit's error alone.
  EXPECT_EQ(LoadStates(shown),
            "b-runner.service=loaded;-a-runner.service=not-found;"
            "c-runner.service=error: systemctl show: no LoadState in the answer;");
  EXPECT_EQ(shown[0].properties->restarts, 2u);
  // An empty list returns nothing.
  EXPECT_TRUE(ShowUnits(std::ref(fake), {}, CommandLimits{}).empty());
}

// When the call for all fails, or its answer has a part more or less than
// there are units, each unit is asked alone, and only the one systemctl
// refuses goes without properties.
TEST(UnitQuery, FallsBackToOneShowPerUnit) {
  struct Case {
    const char* name;
    std::vector<std::string> units;
    std::string extra;
    std::string loadStates;
  };
  // "bad name" is not in the map, so the batch fails and then only its own call fails. The extra
  // text adds a third part for two units, so each unit is asked alone and both read fine.
  const Case kCases[] = {
      {"a name refused",
       {"a.service", "bad name", "-c.service"},
       "",
       "a.service=loaded;bad name=error: exit status 1;-c.service=loaded;"},
      {"a part too many", {"a.service", "-c.service"}, "\nLoadState=loaded\n", "a.service=loaded;-c.service=loaded;"},
  };
  for (const Case& c : kCases) {
    FakeShow fake;
    fake.answers = {{"a.service", "LoadState=loaded\n"}, {"-c.service", "LoadState=loaded\n"}};
    fake.extra = c.extra;
    EXPECT_EQ(LoadStates(ShowUnits(std::ref(fake), c.units, CommandLimits{})), c.loadStates) << c.name;
    // The expected calls start with the failed or discarded batch call, with "--" before all
    // names.
    std::vector<std::string> all{"--"};
    all.insert(all.end(), c.units.begin(), c.units.end());
    std::vector<std::vector<std::string>> calls{Show(all)};
    // Alone, "--" comes only before a name that begins with "-".
    for (const std::string& unit : c.units) calls.push_back(unit.starts_with('-') ? Show({"--", unit}) : Show({unit}));
    // The recorded calls also show that the fallback asks again for every unit, even after a batch
    // call that succeeded.
    EXPECT_EQ(fake.calls, calls) << c.name;
  }
}

}  // namespace

}  // namespace nodeprobe
