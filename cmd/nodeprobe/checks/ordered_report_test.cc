#include "checks/ordered_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wait_until.h"

namespace nodeprobe {

namespace {

constexpr std::chrono::seconds kPatience(10);

// Records what it takes, as text: the unit of a UnitChecked, "probe:" and the
// address of a ProbeChecked. Stops after stopAfter findings when set.
class RecordingSink : public ReportSink {
 public:
  explicit RecordingSink(std::size_t stopAfter = 0) : stopAfter_(stopAfter) {}
  bool Take(const Finding& finding) override {
    std::lock_guard lock(mutex_);
    if (const auto* unit = std::get_if<UnitChecked>(&finding)) taken_.push_back(unit->unit);
    if (const auto* probe = std::get_if<ProbeChecked>(&finding))
      taken_.push_back(std::string("probe:").append(probe->checkUrl));
    return stopAfter_ == 0 || taken_.size() < stopAfter_;
  }
  std::vector<std::string> Taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> taken_;
  std::size_t stopAfter_;
};

// Probes that end only when the test releases their address; counts how many
// run at once.
class GatedProbes {
 public:
  ProbeFunction Function() {
    return [this](const std::string& checkUrl) {
      std::unique_lock lock(mutex_);
      started_.insert(checkUrl);
      maxRunning_ = std::max(maxRunning_, ++running_);
      released_.wait(lock, [&] { return open_.count(checkUrl) > 0 || all_; });
      --running_;
      return ProbeResult{};
    };
  }
  void Release(const std::string& checkUrl) {
    std::lock_guard lock(mutex_);
    open_.insert(checkUrl);
    released_.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard lock(mutex_);
    all_ = true;
    released_.notify_all();
  }
  bool Started(const std::string& checkUrl) {
    std::lock_guard lock(mutex_);
    return started_.count(checkUrl) > 0;
  }
  int Running() {
    std::lock_guard lock(mutex_);
    return running_;
  }
  int MaxRunning() {
    std::lock_guard lock(mutex_);
    return maxRunning_;
  }
  std::size_t StartedCount() {
    std::lock_guard lock(mutex_);
    return started_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> open_, started_;
  bool all_ = false;
  int running_ = 0, maxRunning_ = 0;
};

// Probes that end out of order: each finding waits for the probes put before
// it and for nothing else, and everything before the first unfinished probe
// is delivered at once.
TEST(OrderedReport, DeliversInPutOrderAsSoonAsEverythingBeforeIsThere) {
  RecordingSink sink;
  GatedProbes probes;
  OrderedReport report(sink, 4, probes.Function());
  ASSERT_TRUE(report.Put(UnitChecked{"a", UnitState::Running}));
  ASSERT_TRUE(report.PutProbe("a", "A"));
  ASSERT_TRUE(report.Put(UnitChecked{"b", UnitState::Running}));
  ASSERT_TRUE(report.PutProbe("b", "B"));
  ASSERT_TRUE(report.Put(UnitChecked{"c", UnitState::NotRunning}));
  ASSERT_TRUE(WaitUntil([&] { return probes.Running() == 2; }, kPatience));
  EXPECT_EQ(sink.Taken(), std::vector<std::string>{"a"});

  probes.Release("B");
  ASSERT_TRUE(WaitUntil([&] { return probes.Running() == 1; }, kPatience));
  EXPECT_EQ(sink.Taken(), std::vector<std::string>{"a"}) << "b's probe ended, but a's holds everything back";

  probes.Release("A");
  ASSERT_TRUE(WaitUntil([&] { return sink.Taken().size() == 5; }, kPatience));
  EXPECT_EQ(sink.Taken(), (std::vector<std::string>{"a", "probe:A", "b", "probe:B", "c"}));
  EXPECT_TRUE(report.Put(ChecksFinished{}));
  EXPECT_TRUE(report.Finish());
}

TEST(OrderedReport, NoMoreProbesAtOnceThanTheBound) {
  RecordingSink sink;
  GatedProbes probes;
  std::vector<std::string> expected;
  {
    OrderedReport report(sink, 3, probes.Function());
    for (int i = 0; i < 10; ++i) {
      const std::string address = std::string(1, 'P').append(std::to_string(i));
      ASSERT_TRUE(report.PutProbe("u", address));
      expected.push_back(std::string("probe:").append(address));
    }
    ASSERT_TRUE(WaitUntil([&] { return probes.Running() == 3; }, kPatience));
    // The rest wait for a free thread: releasing one lets exactly one more start.
    EXPECT_EQ(probes.StartedCount(), 3u);
    probes.Release("P0");
    probes.Release("P1");
    ASSERT_TRUE(WaitUntil([&] { return probes.StartedCount() == 5; }, kPatience));
    probes.ReleaseAll();
    EXPECT_TRUE(report.Finish());
  }
  EXPECT_EQ(probes.MaxRunning(), 3);
  EXPECT_EQ(sink.Taken(), expected);
}

// With a bound of 1 the probe runs in the caller's thread before PutProbe
// returns, as in the plain sequence.
TEST(OrderedReport, OneAtATimeProbesInTheCallersThread) {
  RecordingSink sink;
  std::thread::id probedIn;
  OrderedReport report(sink, 1, [&](const std::string&) {
    probedIn = std::this_thread::get_id();
    return ProbeResult{};
  });
  ASSERT_TRUE(report.PutProbe("a", "A"));
  EXPECT_EQ(probedIn, std::this_thread::get_id());
  EXPECT_EQ(sink.Taken(), std::vector<std::string>{"probe:A"});
}

// Once the sink stops taking findings, nothing more is delivered, probes not
// yet started never start, and the caller hears of it.
TEST(OrderedReport, StoppedSinkEndsTheReport) {
  RecordingSink sink(2);
  GatedProbes probes;
  OrderedReport report(sink, 2, probes.Function());
  ASSERT_TRUE(report.Put(UnitChecked{"a", UnitState::Running}));
  ASSERT_TRUE(report.PutProbe("a", "A"));
  ASSERT_TRUE(report.PutProbe("b", "B"));
  ASSERT_TRUE(report.PutProbe("c", "C"));
  ASSERT_TRUE(WaitUntil([&] { return probes.Running() == 2; }, kPatience));
  probes.Release("A");
  ASSERT_TRUE(WaitUntil([&] { return probes.Running() == 1; }, kPatience));
  EXPECT_FALSE(report.Put(UnitChecked{"d", UnitState::Running}));
  EXPECT_FALSE(report.PutProbe("d", "D"));
  probes.ReleaseAll();
  EXPECT_FALSE(report.Finish());
  EXPECT_EQ(sink.Taken(), (std::vector<std::string>{"a", "probe:A"}));
  EXPECT_FALSE(probes.Started("C"));
  EXPECT_FALSE(probes.Started("D"));
}

// A probe that runs out of memory on a worker is this process's failure, not
// the server's: Finish runs it again in the caller's thread once every other
// probe has ended (A, here, ends only after B ran out of memory), and its
// finding keeps its place. Out of memory there too ends Finish by that
// exception, with everything before it delivered, nothing out of order, and
// the report still safe to destroy.
TEST(OrderedReport, ProbeOutOfMemoryOnAWorkerIsRunAgainInTheCaller) {
  for (bool failsAgain : {false, true}) {
    SCOPED_TRACE(failsAgain ? "out of memory again in the caller" : "once");
    RecordingSink sink;
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::string> probedInCaller;
    std::atomic<int> running{0};
    std::atomic<bool> bRanOutOfMemory{false};
    int besideTheRerun = -1;
    {
      OrderedReport report(sink, 4, [&](const std::string& checkUrl) {
        const int others = running++;
        const bool inCaller = std::this_thread::get_id() == caller;
        if (inCaller) {
          std::lock_guard lock(mutex);
          probedInCaller.push_back(checkUrl);
          besideTheRerun = others;
        }
        if (checkUrl == "A") WaitUntil([&] { return bRanOutOfMemory.load(); }, kPatience);
        const bool fails = checkUrl == "B" && (!inCaller || failsAgain);
        if (fails) bRanOutOfMemory = true;
        --running;
        if (fails) throw std::bad_alloc();
        return ProbeResult{};
      });
      ASSERT_TRUE(report.PutProbe("a", "A"));
      ASSERT_TRUE(report.PutProbe("b", "B"));
      ASSERT_TRUE(report.PutProbe("c", "C"));
      if (failsAgain) {
        EXPECT_THROW(report.Finish(), std::bad_alloc);
        EXPECT_EQ(sink.Taken(), std::vector<std::string>{"probe:A"});
      } else {
        EXPECT_TRUE(report.Finish());
        EXPECT_EQ(sink.Taken(), (std::vector<std::string>{"probe:A", "probe:B", "probe:C"}));
      }
    }
    EXPECT_EQ(besideTheRerun, 0) << "probes still running beside the one run again";
    EXPECT_EQ(probedInCaller, std::vector<std::string>{"B"});
  }
}

}  // namespace

}  // namespace nodeprobe
