#include "ordered_report.h"

#include <utility>

namespace nodeprobe {

OrderedReport::OrderedReport(ReportSink& sink, std::size_t probesAtOnce, ProbeFunction probe)
    : sink_(sink), probesAtOnce_(probesAtOnce == 0 ? 1 : probesAtOnce), probe_(std::move(probe)) {}

OrderedReport::~OrderedReport() { Finish(); }

bool OrderedReport::Put(Finding finding) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  pending_.emplace_back(std::move(finding));
  DeliverReady();
  return !stopped_;
}

bool OrderedReport::PutProbe(std::string unit, std::string checkUrl) {
  if (probesAtOnce_ == 1) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
    }
    ProbeResult result = probe_(checkUrl);
    return Put(ProbeChecked{std::move(unit), std::move(checkUrl), std::move(result)});
  }
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  jobs_.push_back(Job{delivered_ + pending_.size(), std::move(unit), std::move(checkUrl)});
  pending_.emplace_back(std::nullopt);
  ++unfinished_;
  // A worker that has been woken but has not yet taken its job still counts
  // as idle, so a new one is made whenever the jobs outnumber the idle ones.
  if (jobs_.size() > idle_ && workers_.size() < probesAtOnce_) {
    workers_.emplace_back([this] { Work(); });
  } else {
    jobsChanged_.notify_one();
  }
  return true;
}

bool OrderedReport::Finish() {
  std::vector<std::thread> workers;
  {
    std::unique_lock lock(mutex_);
    probesEnded_.wait(lock, [this] { return unfinished_ == 0; });
    closing_ = true;
    jobsChanged_.notify_all();
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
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
    ProbeResult result = probe_(job.checkUrl);
    lock.lock();
    // Once the sink has stopped, pending_ is cleared and nothing more is kept.
    if (!stopped_) {
      pending_[job.slot - delivered_] = ProbeChecked{std::move(job.unit), std::move(job.checkUrl), std::move(result)};
      DeliverReady();
    }
    if (--unfinished_ == 0) probesEnded_.notify_all();
  }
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
  unfinished_ -= jobs_.size();
  jobs_.clear();
  pending_.clear();
  if (unfinished_ == 0) probesEnded_.notify_all();
}

}  // namespace nodeprobe
