#pragma once

#include <chrono>
#include <string>

namespace nodeprobe {

/// What the run itself adds to its record.
struct RunSummary {
  std::chrono::system_clock::time_point startedAt;
  std::chrono::system_clock::time_point endedAt;
  double duration = 0;  // seconds, by the steady clock
  int exitStatus = 0;   // the status the report stands for
  std::string version;
  std::string host;  // the host's name, as the system gives it
};

}  // namespace nodeprobe
