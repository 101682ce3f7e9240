#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace nodeprobe {

/// A TCP server on 127.0.0.1, served by a thread of the test, that answers
/// every connection with the same bytes once a request head has arrived, then
/// closes it, or resets it when reset is set. For broken servers and proxies.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string reply, bool reset = false);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  /// 0 when the server could not be set up.
  int port() const { return port_; }
  /// The connections that sent a request head so far.
  int requests() const { return requests_.load(); }

 private:
  void Serve();
  void Answer(int connection);

  std::string reply_;
  bool reset_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace nodeprobe
