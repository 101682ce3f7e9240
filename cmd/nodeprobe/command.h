#pragma once

#include <string>
#include <utility>
#include <vector>

#include "buffer.h"
#include "command_limits.h"
#include "result.h"

namespace nodeprobe {

/// The limits of a command made without limits of its own: the standard
/// ones, unless this process has set others (a test build of the tool does,
/// so that its tests of hung children end soon).
CommandLimits DefaultCommandLimits();
void SetDefaultCommandLimits(CommandLimits limits);

/// An outside program with fixed arguments, run to completion with its
/// standard streams connected to in-memory buffers. Never goes through a shell.
struct Command {
  std::string name;                             // as given, e.g. "grep"
  std::vector<std::string> args;                // arguments after the name
  Result<std::string> program = std::string();  // the path found for name, or why none was
  BufferPtr stdIn;                              // null: the child reads /dev/null
  BufferPtr stdOut;                             // null: the child's output is discarded
  BufferPtr stdErr;
  CommandLimits limits = DefaultCommandLimits();
};

/// Makes a command, looking its program up on PATH now (see LookPath).
Command MakeCommand(std::string name, std::vector<std::string> args);

/// Gives cmd two fresh, empty buffers as standard output and standard error
/// and returns them in that order.
std::pair<BufferPtr, BufferPtr> SetCmdStd(Command& cmd);

/// Runs cmd to completion within cmd.limits: feeds stdIn, collects both
/// outputs, waits for the child. Empty on success (started, exit status 0,
/// streams passed); otherwise the error text, e.g. "exit status 1",
/// "signal: killed" or "signal: killed (time limit of 120s passed)".
Error RunCommand(Command& cmd);

/// One finished captured run: its error and both collected buffers. Not a
/// Result: the buffers hold what the command wrote even when the run failed
/// (a failing grep's output, the standard error shown with a failed df), so
/// the caller reads them either way.
struct CapturedRun {
  Error error;
  BufferPtr stdOut;
  BufferPtr stdErr;
};

/// The whole convention in one step: makes the command with `limits`, sets
/// stdIn (when given: the second half of a pipeline) before SetCmdStd, runs it
/// and hands back what it collected.
CapturedRun RunCaptured(std::string name, std::vector<std::string> args, BufferPtr stdIn = nullptr,
                        CommandLimits limits = DefaultCommandLimits());

}  // namespace nodeprobe
