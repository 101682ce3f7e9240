#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "checks/findings.h"
#include "common/bounds.h"
#include "common/small_thread.h"
#include "probe/probe_result.h"

namespace nodeprobe {

/// Probes one runner's server: its probe address in, what the probe found out.
using ProbeFunction = std::function<ProbeResult(const std::string& checkUrl)>;

/// Hands findings to a sink in the order in which they are put, while the
/// probes of runners' servers run at the same time, on at most probesAtOnce
/// threads of their own: a finding is delivered as soon as everything put
/// before it has been, so nothing that could be shown is ever held back
/// behind a probe that has already ended. With probesAtOnce 1 no thread is
/// made: each probe runs in the caller's thread when it is put, as in a plain
/// sequence. The sink is only ever called by one thread at a time.
///
/// Short of resources, it probes fewer servers at once, never differently: a
/// worker that cannot be started (each has a stack of stackBytes) leaves the
/// probes to the workers there are, and with none, to the caller's thread as
/// with probesAtOnce 1; a probe that runs out of memory (std::bad_alloc) on
/// a worker is run again in the caller's thread by Finish, once every other
/// probe has ended and in the order put, where running out of memory once
/// more ends the run by that exception (everything put before it delivered),
/// never by a finding.
class OrderedReport {
 public:
  OrderedReport(ReportSink& sink, std::size_t probesAtOnce, ProbeFunction probe,
                std::size_t stackBytes = kThreadStackBytes);
  /// Waits for the probes still running (each is bounded by its own limits);
  /// probes handed back by their workers are dropped then.
  ~OrderedReport();
  OrderedReport(const OrderedReport&) = delete;
  OrderedReport& operator=(const OrderedReport&) = delete;

  /// Puts finding behind everything put before it. False once the sink has
  /// stopped taking findings; nothing more is delivered then.
  bool Put(Finding finding);
  /// Puts the probe of checkUrl for unit: its ProbeChecked takes this place.
  /// False once the sink has stopped taking findings (the probe is not run).
  bool PutProbe(std::string unit, std::string checkUrl);
  /// Waits for every probe, runs those handed back by their workers, and
  /// delivers every finding left. False when the sink stopped taking
  /// findings at some point.
  bool Finish();

 private:
  struct Job {
    std::size_t slot;  // its place among all the findings put
    std::string unit;
    std::string checkUrl;
  };

  void Work();
  // Queues the probe for a worker, starting one when needed and possible;
  // false when there is no worker to take it. mutex_ is held.
  bool Queue(std::string& unit, std::string& checkUrl);
  // Waits for the workers' probes, then runs in this thread those handed
  // back, in the order put (or, with runHandedBack false, drops them), then
  // ends the workers.
  bool Drain(bool runHandedBack);
  // Puts a worker's finding in its place; mutex_ is held.
  void Place(Job& job, ProbeResult result);
  // Delivers the findings at the front that are ready; mutex_ is held.
  void DeliverReady();

  ReportSink& sink_;
  const std::size_t probesAtOnce_;
  const ProbeFunction probe_;
  const std::size_t stackBytes_;

  std::mutex mutex_;
  std::condition_variable jobsChanged_;         // for idle workers
  std::condition_variable probesEnded_;         // for Finish
  std::deque<std::optional<Finding>> pending_;  // not yet delivered; empty while its probe runs
  std::size_t delivered_ = 0;                   // findings handed to the sink so far
  std::deque<Job> jobs_;                        // probes not yet started
  std::deque<Job> handedBack_;                  // probes that ran out of memory on a worker
  std::size_t unfinished_ = 0;                  // probes queued, running or handed back
  std::size_t idle_ = 0;                        // workers waiting for a job
  bool closing_ = false;                        // workers end once no job is left
  bool stopped_ = false;                        // the sink took its last finding
  std::vector<SmallThread> workers_;            // at most probesAtOnce_, room reserved
};

}  // namespace nodeprobe
