#include "command.h"

#include <cstdlib>

#include "look_path.h"
#include "subprocess.h"

namespace {

// Constant-initialised, so that it is set before any dynamic initialiser runs.
constinit CommandLimits defaultLimits;

}  // namespace

CommandLimits DefaultCommandLimits() { return defaultLimits; }

void SetDefaultCommandLimits(CommandLimits limits) { defaultLimits = limits; }

Command MakeCommand(std::string name, std::vector<std::string> args) {
  LookPathResult found = LookPath(name, std::getenv("PATH"));
  Command cmd;
  cmd.name = std::move(name);
  cmd.args = std::move(args);
  cmd.path = std::move(found.path);
  cmd.lookupError = std::move(found.error);
  return cmd;
}

std::pair<BufferPtr, BufferPtr> SetCmdStd(Command& cmd) {
  cmd.stdOut = std::make_shared<Buffer>();
  cmd.stdErr = std::make_shared<Buffer>();
  return {cmd.stdOut, cmd.stdErr};
}

Error RunCommand(Command& cmd) {
  if (cmd.lookupError) return cmd.lookupError;
  // The child sees the name as given in argv[0], not the path found for it.
  std::vector<std::string> argv;
  argv.reserve(cmd.args.size() + 1);
  argv.push_back(cmd.name);
  argv.insert(argv.end(), cmd.args.begin(), cmd.args.end());
  return SpawnAndCollect(cmd.path, argv, cmd.stdIn.get(), cmd.stdOut.get(), cmd.stdErr.get(),
                         cmd.limits);
}

CapturedRun RunCaptured(std::string name, std::vector<std::string> args, BufferPtr stdIn,
                        CommandLimits limits) {
  Command cmd = MakeCommand(std::move(name), std::move(args));
  cmd.stdIn = std::move(stdIn);
  cmd.limits = limits;
  auto [stdOut, stdErr] = SetCmdStd(cmd);
  Error error = RunCommand(cmd);
  return {std::move(error), std::move(stdOut), std::move(stdErr)};
}
