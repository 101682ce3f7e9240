/*
 * Runs a check on a worker thread and waits on a condition variable at most the limit for its
 * output. Both threads hold the Handover through a shared_ptr, so a detached worker still writes
 * into live memory after RunWithin has returned.
 */
#include "time_limit.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace nodeprobe::plugin {

namespace {

// What the check's thread hands back; shared, since that thread may outlive
// the wait.
struct Handover {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<PluginOutput> output;
};

}  // namespace

std::optional<PluginOutput> RunWithin(std::chrono::milliseconds limit, std::function<PluginOutput()> check) {
  auto handover = std::make_shared<Handover>();
  std::thread worker;
  try {
    // check is captured by copy, so the thread holds its own.
    worker = std::thread([handover, check] {
      PluginOutput output = check();
      std::lock_guard lock(handover->mutex);
      handover->output = std::move(output);
      handover->done.notify_one();
    });
  } catch (const std::system_error&) {
    // No thread could be started, so the check runs here with no limit.
    return check();
  }
  std::unique_lock lock(handover->mutex);
  // The predicate covers spurious wakeups and output that was set before the wait began.
  if (!handover->done.wait_for(lock, limit, [&handover] { return handover->output.has_value(); })) {
    worker.detach();
    return std::nullopt;
  }
  lock.unlock();
  worker.join();
  return std::move(handover->output);
}

}  // namespace nodeprobe::plugin
