#include "command/command.h"

#include <cstdlib>
#include <utility>

#include "command/look_path.h"
#include "command/subprocess.h"

namespace nodeprobe {

namespace {

// An outside program with fixed arguments, run to completion with its
// standard streams connected to in-memory buffers. Never goes through a shell.
struct Command {
  std::string name;                             // as given, e.g. "grep"
  std::vector<std::string> args;                // arguments after the name
  Result<std::string> program = std::string();  // the path found for name, or why none was
  BufferPtr stdIn;                              // null: the child reads /dev/null
  BufferPtr stdOut;                             // null: the child's output is discarded
  BufferPtr stdErr;
  CommandLimits limits;
};

// Makes a command, looking its program up on PATH now (see LookPath).
Command MakeCommand(std::string name, std::vector<std::string> args) {
  Command cmd;
  cmd.program = LookPath(name, std::getenv("PATH"));
  cmd.name = std::move(name);
  cmd.args = std::move(args);
  return cmd;
}

// Gives cmd two fresh, empty buffers as standard output and standard error
// and returns them in that order.
std::pair<BufferPtr, BufferPtr> SetCmdStd(Command& cmd) {
  cmd.stdOut = std::make_shared<Buffer>();
  cmd.stdErr = std::make_shared<Buffer>();
  return {cmd.stdOut, cmd.stdErr};
}

// Runs cmd to completion within cmd.limits: feeds stdIn, collects both
// outputs, waits for the child, and tells how it ended in `ended`.
Error RunCommand(Command& cmd, std::optional<ExitResult>& ended) {
  if (!cmd.program.ok()) return cmd.program.error();
  // The child sees the name as given in argv[0], not the path found for it.
  std::vector<std::string> argv;
  argv.reserve(cmd.args.size() + 1);
  argv.push_back(cmd.name);
  argv.insert(argv.end(), cmd.args.begin(), cmd.args.end());
  return SpawnAndCollect(*cmd.program, argv, cmd.stdIn.get(), cmd.stdOut.get(), cmd.stdErr.get(), cmd.limits, &ended);
}

}  // namespace

CapturedRun RunCaptured(std::string name, std::vector<std::string> args, BufferPtr stdIn, const CommandLimits& limits) {
  Command cmd = MakeCommand(std::move(name), std::move(args));
  cmd.stdIn = std::move(stdIn);
  cmd.limits = limits;
  auto [stdOut, stdErr] = SetCmdStd(cmd);
  std::optional<ExitResult> exit;
  Error error = RunCommand(cmd, exit);
  return {std::move(error), std::move(stdOut), std::move(stdErr), exit};
}

}  // namespace nodeprobe
