#include "time_limit.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "wait_until.h"

namespace nodeprobe::plugin {
namespace {

using namespace std::chrono;

TEST(TimeLimit, GivesTheChecksOutputOrNothingOnceTheLimitHasPassed) {
  std::optional<PluginOutput> quick = RunWithin(seconds(60), [] { return PluginOutput{PluginState::Warning, "w\n"}; });
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->state, PluginState::Warning);
  EXPECT_EQ(quick->text, "w\n");

  // A check blocked in a read that nothing answers: the wait ends all the
  // same, and the check's thread is left blocked.
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::optional<PluginOutput> blocked = RunWithin(milliseconds(200), [readEnd = pipeEnds[0], ended] {
    char byte;
    (void)!::read(readEnd, &byte, 1);
    ended->store(true);
    return PluginOutput{PluginState::Ok, "late\n"};
  });
  EXPECT_FALSE(blocked);
  EXPECT_FALSE(ended->load());
  // The test lets the left thread end before it does.
  ::close(pipeEnds[1]);
  EXPECT_TRUE(WaitUntil([&ended] { return ended->load(); }, seconds(60)));
  ::close(pipeEnds[0]);
}

}  // namespace
}  // namespace nodeprobe::plugin
