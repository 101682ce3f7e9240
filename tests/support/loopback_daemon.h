#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace nodeprobe {

/// A real server program on 127.0.0.1 that must be told its port: it gets a
/// free port and a scratch directory (for its configuration and its log, which
/// a failure message quotes), and the object waits until the program itself
/// listens on that port. Another program may take the port first (the port was
/// only free a moment before): then it is started again on another one, a few
/// times. Stopped with SIGTERM (then SIGKILL) when the object goes.
class LoopbackDaemon {
 public:
  /// The command line for the given port; it may write files into dir first.
  using Command = std::function<std::vector<std::string>(int port, const TempDir& dir)>;

  /// Throws when the program did not listen after every attempt.
  explicit LoopbackDaemon(const Command& command);
  LoopbackDaemon(const LoopbackDaemon&) = delete;
  LoopbackDaemon& operator=(const LoopbackDaemon&) = delete;

  int port() const { return port_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace nodeprobe
