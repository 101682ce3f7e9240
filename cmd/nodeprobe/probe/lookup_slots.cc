#include "probe/lookup_slots.h"

#include <condition_variable>
#include <mutex>

namespace nodeprobe {

struct LookupSlots::Shared {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t atOnce = 0;
  std::size_t taken = 0;
};

LookupSlots::LookupSlots(std::size_t atOnce, std::size_t stackBytes)
    : shared_(std::make_shared<Shared>()), stackBytes_(stackBytes) {
  shared_->atOnce = atOnce;
}

LookupSlots::Slot LookupSlots::Take(std::chrono::steady_clock::time_point deadline) const {
  std::shared_ptr<Shared> shared = shared_;
  std::unique_lock lock(shared->mutex);
  if (shared->atOnce != 0 &&
      !shared->freed.wait_until(lock, deadline, [&] { return shared->taken < shared->atOnce; })) {
    return nullptr;
  }
  ++shared->taken;
  // The slot keeps the shared state alive and gives itself back when it goes.
  return Slot(shared.get(), [shared](void*) {
    std::lock_guard giveBack(shared->mutex);
    --shared->taken;
    shared->freed.notify_one();
  });
}

}  // namespace nodeprobe
