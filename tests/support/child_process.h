#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace nodeprobe {

/// A program started in the background, its output going to a log file; it is
/// sent SIGTERM (then SIGKILL) and reaped when the object goes. It is killed
/// too should the test process die first.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& logFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  /// True while the program has not exited.
  bool Alive();
  /// How it ended (a wait status), once Alive() has answered false.
  int waitStatus() const { return status_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

/// Runs a program to completion (bounded by timeout) and returns its exit status,
/// or -1 when it cannot be started, dies, or overruns.
int RunToCompletion(const std::vector<std::string>& argv, const std::string& logFile,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

}  // namespace nodeprobe
