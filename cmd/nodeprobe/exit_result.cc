/*
 * Turns a wait status into either an exit code or a terminating signal and renders it as text;
 * system message texts get their first letter lowered.
 */
#include "exit_result.h"

#include <string.h>
#include <sys/wait.h>

#include <cctype>

namespace {

std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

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
  // An exit code of 2 reads "exit status 2"; a signaled child reads "signal: " followed by the
  // lowered strsignal text.
  if (kind == Kind::Exited) return "exit status " + std::to_string(code);
  std::string text = "signal: " + LowerFirst(strsignal(signal));
  if (coreDumped) text += " (core dumped)";
  return text;
}

std::string SystemErrorText(int errnum) {
  char scratch[256];
  // The GNU strerror_r returns the text, which may or may not live in scratch.
  return LowerFirst(strerror_r(errnum, scratch, sizeof scratch));
}
