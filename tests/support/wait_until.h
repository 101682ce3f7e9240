#pragma once

#include <chrono>
#include <thread>

namespace nodeprobe {

/// Polls done() every 20 ms until it answers true or the timeout has passed;
/// returns its last answer.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace nodeprobe
