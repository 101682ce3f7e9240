#pragma once

#include <atomic>
#include <string>

#include "accept_loop.h"
#include "bound_socket.h"

namespace nodeprobe {

/// A TCP server on 127.0.0.1, served by a thread of the test, that answers
/// every connection with the same bytes once a request head has arrived, then
/// closes it, or resets it when reset is set. For broken servers and proxies.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string reply, bool reset = false);
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  /// 0 when the server could not be set up.
  int port() const { return serving_ ? socket_.port() : 0; }
  /// The connections that sent a request head so far.
  int requests() const { return requests_.load(); }

 private:
  void Answer(int connection);

  std::string reply_;
  bool reset_;
  bool serving_ = false;
  std::atomic<int> requests_{0};
  BoundSocket socket_;
  AcceptLoop loop_;  // last: stops before what its answers use goes away
};

}  // namespace nodeprobe
