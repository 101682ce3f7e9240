#include "checks/ordered_report.h"

#include <algorithm>
#include <new>
#include <utility>

namespace nodeprobe {

OrderedReport::OrderedReport(ReportSink& sink, std::size_t probesAtOnce, ProbeFunction probe, std::size_t stackBytes)
    : sink_(sink),
      probesAtOnce_(probesAtOnce == 0 ? 1 : probesAtOnce),
      probe_(std::move(probe)),
      stackBytes_(stackBytes) {
  // A started worker is always kept: adding it never needs memory.
  if (probesAtOnce_ > 1) workers_.reserve(probesAtOnce_);
}

OrderedReport::~OrderedReport() { Drain(false); }

bool OrderedReport::Put(Finding finding) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  pending_.emplace_back(std::move(finding));
  DeliverReady();
  return !stopped_;
}

bool OrderedReport::PutProbe(std::string unit, std::string checkUrl) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    if (probesAtOnce_ > 1 && Queue(unit, checkUrl)) return true;
  }
  // Probes one at a time, or no worker could be started: the probe runs
  // here, and nothing is queued before it (jobs are queued only while there
  // is a worker, and workers stay till the end).
  ProbeResult result = probe_(checkUrl);
  return Put(ProbeChecked{std::move(unit), std::move(checkUrl), std::move(result)});
}

bool OrderedReport::Queue(std::string& unit, std::string& checkUrl) {
  // A worker that has been woken but has not yet taken its job still counts
  // as idle, so a new one is made whenever the jobs outnumber the idle ones.
  if (jobs_.size() + 1 > idle_ && workers_.size() < probesAtOnce_) {
    Result<SmallThread> started = SmallThread::Start(stackBytes_, [this] { Work(); });
    if (started.ok()) workers_.push_back(std::move(*started));
  }
  if (workers_.empty()) return false;
  jobs_.push_back(Job{delivered_ + pending_.size(), std::move(unit), std::move(checkUrl)});
  pending_.emplace_back(std::nullopt);
  ++unfinished_;
  jobsChanged_.notify_one();
  return true;
}

bool OrderedReport::Finish() { return Drain(true); }

bool OrderedReport::Drain(bool runHandedBack) {
  std::vector<SmallThread> workers;
  {
    std::unique_lock lock(mutex_);
    // The probes handed back run again only once every other probe has
    // ended: with no probe beside them, so with all the memory the others
    // held, and in the order they were put, so that everything put before
    // one that runs out of memory again has been delivered by then.
    probesEnded_.wait(lock, [this] { return unfinished_ == handedBack_.size(); });
    std::sort(handedBack_.begin(), handedBack_.end(), [](const Job& a, const Job& b) { return a.slot < b.slot; });
    while (!handedBack_.empty()) {
      Job job = std::move(handedBack_.front());
      handedBack_.pop_front();
      if (!runHandedBack) {
        --unfinished_;
        continue;
      }
      lock.unlock();
      try {
        ProbeResult result = probe_(job.checkUrl);
        lock.lock();
        Place(job, std::move(result));
      } catch (...) {
        lock.lock();
        --unfinished_;
        throw;
      }
    }
    closing_ = true;
    jobsChanged_.notify_all();
    workers.swap(workers_);
  }
  for (SmallThread& worker : workers) worker.Join();
  std::lock_guard lock(mutex_);
  DeliverReady();
  return !stopped_;
}

void OrderedReport::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    jobsChanged_.wait(lock, [this] { return !jobs_.empty() || closing_; });
    --idle_;
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    std::optional<ProbeResult> result;
    try {
      result = probe_(job.checkUrl);
    } catch (const std::bad_alloc&) {
      // Out of memory is this process's failure, not the server's: the
      // probe is handed back, to be run again in the thread in Finish.
    }
    lock.lock();
    if (!result) {
      handedBack_.push_back(std::move(job));
      probesEnded_.notify_all();
      continue;
    }
    Place(job, std::move(*result));
  }
}

void OrderedReport::Place(Job& job, ProbeResult result) {
  // Once the sink has stopped, pending_ is cleared and nothing more is kept.
  if (!stopped_) {
    pending_[job.slot - delivered_] = ProbeChecked{std::move(job.unit), std::move(job.checkUrl), std::move(result)};
    DeliverReady();
  }
  if (--unfinished_ == handedBack_.size()) probesEnded_.notify_all();
}

void OrderedReport::DeliverReady() {
  while (!stopped_ && !pending_.empty() && pending_.front()) {
    Finding finding = std::move(*pending_.front());
    pending_.pop_front();
    ++delivered_;
    if (!sink_.Take(finding)) stopped_ = true;
  }
  if (!stopped_) return;
  // Probes not yet started are dropped; running ones end within their limits.
  unfinished_ -= jobs_.size() + handedBack_.size();
  jobs_.clear();
  handedBack_.clear();
  pending_.clear();
  if (unfinished_ == 0) probesEnded_.notify_all();
}

}  // namespace nodeprobe
