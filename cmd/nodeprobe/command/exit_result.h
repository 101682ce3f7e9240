#pragma once

#include <string>

namespace nodeprobe {

/// How a child ended, as waitpid reports it.
struct ExitResult {
  enum class Kind { Exited, Signaled };
  Kind kind = Kind::Exited;
  int code = 0;    // exit status, when Exited
  int signal = 0;  // signal number, when Signaled
  bool coreDumped = false;

  static ExitResult FromWaitStatus(int status);
  bool success() const { return kind == Kind::Exited && code == 0; }
  /// "exit status 3", "signal: killed", "signal: segmentation fault (core dumped)".
  std::string Describe() const;
};

}  // namespace nodeprobe
