#pragma once

#include <chrono>
#include <cstddef>

namespace nodeprobe {

/// Bounds on one run of an outside program, so that no child can stop the
/// check or exhaust its memory. The defaults are the standard limits.
struct CommandLimits {
  /// From the start to the exit and the end of both outputs; when it passes,
  /// the child and its process group are killed.
  std::chrono::milliseconds time{std::chrono::seconds(120)};
  /// Bytes kept of each captured output; a child that writes more is killed.
  std::size_t outputBytes = std::size_t{64} << 20;
};

}  // namespace nodeprobe
