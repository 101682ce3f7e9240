#include "unit_state.h"

#include <gtest/gtest.h>

#include <string>

namespace nodeprobe {

namespace {

std::string Label(std::optional<RunnerUnitState> state) { return state ? std::string(WordOf(*state)) : "(none)"; }

TEST(UnitState, FromSystemdsAnswer) {
  struct Case {
    const char* load;
    const char* active;
    const char* sub;
    const char* state;
  };
  const Case kCases[] = {
      {"not-found", "inactive", "dead", "not-found"},
      {"masked", "inactive", "dead", "masked"},
      {"bad-setting", "inactive", "dead", "failed"},
      {"error", "inactive", "dead", "failed"},
      // The load state decides before the active state.
      {"masked", "active", "running", "masked"},
      {"loaded", "active", "exited", "exited"},
      {"loaded", "active", "running", "running"},
      {"loaded", "active", "listening", "running"},
      {"loaded", "activating", "auto-restart", "activating"},
      {"loaded", "deactivating", "stop-sigterm", "deactivating"},
      {"loaded", "reloading", "reload", "reloading"},
      {"loaded", "inactive", "dead", "inactive"},
      {"loaded", "failed", "failed", "failed"},
      {"loaded", "maintenance", "cleaning", "(none)"},
      {"loaded", "running", "running", "(none)"},
      {"loaded", "", "", "(none)"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Label(StateOf(UnitProperties{c.load, c.active, c.sub, {}, {}})), c.state)
        << c.load << " " << c.active << " " << c.sub;
  }
}

}  // namespace

}  // namespace nodeprobe
