#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "common/result.h"

namespace nodeprobe {

/// A thread of the commands' own (a probe worker, a name look-up) with a
/// stack of a stated size instead of the C library's default of 8 MiB of
/// address space each, started or refused as a value: a thread that cannot
/// start (EAGAIN when the process is at its limit of threads or of address
/// space) is an error the caller deals with, never an exception. Joined by
/// Join, or left to end on its own by Detach; one of the two before it goes.
class SmallThread {
 public:
  static Result<SmallThread> Start(std::size_t stackBytes, std::function<void()> body);

  SmallThread(SmallThread&& other) noexcept : id_(other.id_), joinable_(other.joinable_) { other.joinable_ = false; }
  SmallThread& operator=(SmallThread&&) = delete;
  SmallThread(const SmallThread&) = delete;
  SmallThread& operator=(const SmallThread&) = delete;
  /// Joins a thread that was neither joined nor detached.
  ~SmallThread() { Join(); }

  void Join();
  void Detach();

 private:
  explicit SmallThread(pthread_t id) : id_(id), joinable_(true) {}
  pthread_t id_{};
  bool joinable_ = false;
};

}  // namespace nodeprobe
