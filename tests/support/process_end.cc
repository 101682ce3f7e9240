#include "process_end.h"

#include <unistd.h>

#include <fstream>
#include <string>

namespace nodeprobe {

bool ProcessEnds(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::string state;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::getline(stat, state);
    // The state follows the command name, which is in parentheses.
    size_t close = state.rfind(')');
    if (!stat || close == std::string::npos || state.substr(close + 2, 1) == "Z") return true;
    usleep(10000);
  }
  return false;
}

}  // namespace nodeprobe
