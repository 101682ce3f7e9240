#include "command/exit_result.h"

#include <sys/wait.h>

#include "common/system_error_text.h"

namespace nodeprobe {

ExitResult ExitResult::FromWaitStatus(int status) {
  ExitResult result;
  if (WIFSIGNALED(status)) {
    result.kind = Kind::Signaled;
    result.signal = WTERMSIG(status);
    result.coreDumped = WCOREDUMP(status);
  } else {
    result.code = WEXITSTATUS(status);
  }
  return result;
}

std::string ExitResult::Describe() const {
  if (kind == Kind::Exited) return "exit status " + std::to_string(code);
  std::string text = "signal: " + SystemSignalText(signal);
  if (coreDumped) text += " (core dumped)";
  return text;
}

}  // namespace nodeprobe
