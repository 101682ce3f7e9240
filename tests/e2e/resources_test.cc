// nodeprobe-metrics short of resources, on fixture hosts with the short
// limits: under an address-space limit, with threads that cannot start and
// behind a name server that never answers, the report is nodeprobe's, the
// metrics are written, and the threads stay within the probes at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/bounds.h"
#include "exposition.h"
#include "files.h"
#include "http_server.h"
#include "name_server.h"
#include "private_host_fixture.h"
#include "report_lines.h"
#include "silent_listener.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NODEPROBE_SANITIZER_BUILD 1
#endif

namespace nodeprobe {

namespace {

// The most threads that any child of this process had at once while the
// object lived, read from /proc/PID/status every few milliseconds.
class ChildThreadPeak {
 public:
  ChildThreadPeak() : sampler_([this] { Sample(); }) {}
  ~ChildThreadPeak() { Stop(); }
  ChildThreadPeak(const ChildThreadPeak&) = delete;
  ChildThreadPeak& operator=(const ChildThreadPeak&) = delete;

  int Stop() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
    return most_;
  }

 private:
  static std::vector<std::string> Children() {
    std::vector<std::string> pids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream children(task.path() / "children");
      for (std::string pid; children >> pid;) pids.push_back(pid);
    }
    return pids;
  }

  void Sample() {
    while (!stop_) {
      for (const std::string& pid : Children()) {
        std::ifstream status("/proc/" + pid + "/status");
        for (std::string line; std::getline(status, line);) {
          if (line.starts_with("Threads:")) most_ = std::max(most_.load(), std::stoi(line.substr(8)));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> most_{0};
  std::thread sampler_;
};

class ShortOfResources : public PrivateHostTest {
 protected:
  void Arrange() override {
    host().AddHost("127.0.0.1", "probe.test");
    textfileDir_ = ScratchDirectory("textfile");
  }

  // count running runners "be-NNN-runner.service", every third one's server
  // never answering, the others healthy; gives the report nodeprobe prints.
  std::string MixedHost(int count, const SilentListener& silent, const HttpServer& web) {
    const std::string hanging = "http://probe.test:" + std::to_string(silent.port());
    const std::string healthy = "http://probe.test:" + std::to_string(web.port()) + "/status/200";
    std::string report = kHead;
    for (int n = 1; n <= count; ++n) {
      const std::string server = n % 3 == 0 ? hanging : healthy;
      report += Running(n, server) + (n % 3 == 0 ? NetworkHint(hanging + kProbePath) : "");
    }
    return report + kClosing;
  }

  // The running runner unit number n with server; its status line.
  std::string Running(int n, const std::string& server) {
    char name[32];
    std::snprintf(name, sizeof name, "be-%03d-runner", n);
    host().AddRunningUnit(std::string(name) + ".service");
    host().WriteRunnerConfig(name, "url: " + server + "\n");
    return Active(std::string(name) + ".service");
  }

  RunOutput RunMetrics(const std::vector<std::string>& environment = {}, RunOptions options = {}) {
    std::filesystem::remove(textfileDir_ + "/nodeprobe.prom");
    return host().RunMetricsWithShortLimits({"--textfile-dir", textfileDir_}, environment, options);
  }

  // How many runners the metrics show as reached, and as failed for reason.
  int Count(const std::string& metric, const std::string& labelPart, double value) const {
    int n = 0;
    for (const auto& [key, sampleValue] : ParseExposition(ReadFile(textfileDir_ + "/nodeprobe.prom")).samples) {
      if (key.starts_with(metric + "{") && key.find(labelPart) != std::string::npos && sampleValue == value) ++n;
    }
    return n;
  }

  std::string textfileDir_;
};

// 40 runners, a third of them behind a server that never answers, under
// address-space limits that the probes at once with the C library's default
// thread stacks and a malloc arena per thread went far past: the report is
// nodeprobe's under the same limit, every healthy server reached.
TEST_F(ShortOfResources, ManyProbesWithinAnAddressSpaceLimit) {
#ifdef NODEPROBE_SANITIZER_BUILD
  GTEST_SKIP() << "the sanitizers' runtime reserves far more address space than the limits tried here";
#endif
  SilentListener silent;
  HttpServer web;
  const std::string expected = MixedHost(40, silent, web);
  for (unsigned long long mib : {64ULL, 256ULL}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    RunOptions options;
    options.addressSpaceLimit = mib << 20;
    RunOutput plain = host().RunWithShortLimits({}, options);
    RunOutput metrics = RunMetrics({}, options);
    EXPECT_EQ(plain.out, expected);
    EXPECT_EQ(metrics.out, plain.out);
    EXPECT_EQ(metrics.exitCode(), 0) << metrics.Describe() << "\n" << metrics.err;
    EXPECT_EQ(metrics.err, "");
    EXPECT_EQ(Count("nodeprobe_runner_server_http_status", "", 200), 27);
    EXPECT_EQ(Count("nodeprobe_runner_probe_failure", "reason=\"timeout\"", 1), 13);
  }
}

// pthread_create fails (EAGAIN) from its first, second, ... call on: the
// probe workers there are take the probes, or the walk itself when there
// is none, and a look-up whose thread cannot start runs in the probe's own
// thread; the report is nodeprobe's and the metrics are written in full.
TEST_F(ShortOfResources, ThreadsThatCannotStart) {
#ifdef NODEPROBE_SANITIZER_BUILD
  GTEST_SKIP() << "the sanitizers' runtime must be the first library loaded and intercepts pthread_create itself";
#endif
  SilentListener silent;
  HttpServer web;
  const std::string expected = MixedHost(8, silent, web);
  ASSERT_EQ(host().RunWithShortLimits().out, expected);
  for (int from : {1, 2, 3, 4, 7}) {
    SCOPED_TRACE("pthread_create fails from call " + std::to_string(from));
    RunOutput metrics = RunMetrics(
        {std::string("LD_PRELOAD=") + NODEPROBE_REFUSE_THREADS_LIBRARY, "REFUSE_THREADS_FROM=" + std::to_string(from)});
    EXPECT_EQ(metrics.out, expected);
    EXPECT_EQ(metrics.exitCode(), 0) << metrics.Describe() << "\n" << metrics.err;
    EXPECT_EQ(metrics.err, "");
    EXPECT_EQ(Count("nodeprobe_runner_server_http_status", "", 200), 6);
    EXPECT_EQ(Count("nodeprobe_runner_probe_failure", "detail=\"headers\",reason=\"timeout\"", 1), 2);
  }
}

// A name server that never answers, slower than the probe's connect limit:
// each look-up outlives its probe. With 100 runners the look-ups in flight
// stay within the probes at once, so the run's threads stay within the
// main thread, the workers and as many look-ups, and every probe times out
// in its look-up.
TEST_F(ShortOfResources, LookUpsThatOutliveTheirProbesAreBounded) {
  NameServer names(NameServer::Options{"never.test", "127.0.0.1", std::chrono::milliseconds(0), 0});
  std::string expected = kHead;
  for (int n = 1; n <= 100; ++n) {
    const std::string server = "http://r" + std::to_string(n) + ".never.test";
    expected += Running(n, server) + NetworkHint(server + kProbePath);
  }
  ChildThreadPeak threads;
  RunOutput metrics = RunMetrics();
  const int most = threads.Stop();
  RecordProperty("most_threads", most);
  EXPECT_EQ(metrics.out, expected + kClosing);
  EXPECT_EQ(metrics.exitCode(), 0) << metrics.Describe() << "\n" << metrics.err;
  EXPECT_EQ(Count("nodeprobe_runner_probe_failure", "detail=\"resolve\",reason=\"timeout\"", 1), 100);
  EXPECT_GT(most, 1);
  // A look-up's thread frees its slot in its last step, a moment before it is
  // gone, and ThreadSanitizer's runtime adds a thread of its own: a few more
  // may show, but not one per look-up.
  EXPECT_LE(most, static_cast<int>(1 + 2 * kMetricsProbesAtOnce + 4));
}

}  // namespace

}  // namespace nodeprobe
