#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace nodeprobe {

/// The name look-ups that may be in flight at once, shared by the probes of
/// one run, and the stack of each look-up's thread. A look-up holds its slot
/// until it ends, also after the probe that started it stopped waiting for it
/// (a name server that never answers keeps the resolver busy past a probe's
/// time limit), so the look-up threads never outnumber the slots. Copies
/// share the same slots; the slots outlive every copy while a look-up holds one.
class LookupSlots {
 public:
  /// At most atOnce look-ups at once; 0: no bound.
  LookupSlots(std::size_t atOnce, std::size_t stackBytes);

  /// One slot taken; given back when the last copy of it goes.
  using Slot = std::shared_ptr<void>;
  /// A slot as soon as one is free, or null when deadline comes first.
  Slot Take(std::chrono::steady_clock::time_point deadline) const;

  std::size_t stackBytes() const { return stackBytes_; }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::size_t stackBytes_;
};

}  // namespace nodeprobe
