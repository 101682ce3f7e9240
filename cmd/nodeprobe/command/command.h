#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command/exit_result.h"
#include "common/bounds.h"
#include "common/buffer.h"
#include "common/result.h"

namespace nodeprobe {

/// One finished captured run: its error and both collected buffers. Not a
/// Result: the buffers hold what the command wrote even when the run failed
/// (a failing grep's output, the standard error shown with a failed df), so
/// the caller reads them either way. `exit` says how the child ended, when
/// one was started and reaped: what an exit status means is the caller's
/// to know (grep's 1: no line selected).
struct CapturedRun {
  Error error;
  BufferPtr stdOut;
  BufferPtr stdErr;
  std::optional<ExitResult> exit = std::nullopt;
};

/// Runs the outside program `name` (looked up on PATH now, never through a
/// shell) with args to completion within limits: the captured-run convention
/// in one step. stdIn, when given, is fed to the child (the second half of a
/// pipeline); otherwise it reads /dev/null. SetCmdStd gives it two fresh
/// buffers for its outputs, handed back with the error: empty on success
/// (started, exit status 0, streams passed), otherwise e.g. "exit status 1",
/// "signal: killed" or "signal: killed (time limit of 120s passed)".
CapturedRun RunCaptured(std::string name, std::vector<std::string> args, BufferPtr stdIn, const CommandLimits& limits);

/// How a caller runs its outside commands, with RunCaptured's arguments and
/// answer: RunCaptured itself in the shipped commands, so that a test can
/// answer in a command's place without starting a process.
using CommandRunner = std::function<CapturedRun(std::string name, std::vector<std::string> args, BufferPtr stdIn,
                                                const CommandLimits& limits)>;

}  // namespace nodeprobe
