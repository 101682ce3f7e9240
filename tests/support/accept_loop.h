#pragma once

#include <functional>
#include <string>
#include <thread>

#include "common/fd.h"

namespace nodeprobe {

/// Serves a listening socket from a thread of its own: accepts its
/// connections one at a time and hands each to `answer`, which closes it,
/// until the loop is dropped.
class AcceptLoop {
 public:
  AcceptLoop() = default;
  /// Stops the thread and waits for it, answering no further connection.
  ~AcceptLoop();
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  /// Starts serving listenFd, which must stay open while the loop runs.
  /// False when the loop cannot be set up.
  bool Start(int listenFd, std::function<void(int connection)> answer);

 private:
  void Serve();

  int listenFd_ = -1;
  std::function<void(int)> answer_;
  Fd stopRead_;
  Fd stopWrite_;
  std::thread thread_;
};

/// What arrives on connection up to the end of a request head (its first
/// blank line), or less when the peer stops sending, ten seconds pass
/// without a byte, or 64 KiB have come.
std::string ReadRequestHead(int connection);

}  // namespace nodeprobe
