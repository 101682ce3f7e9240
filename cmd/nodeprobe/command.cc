// Placeholder; replaced by the real implementation.
#include "command.h"
Command MakeCommand(std::string name, std::vector<std::string> args) { return Command{std::move(name), std::move(args), {}, {}, {}, {}, {}}; }
std::pair<BufferPtr, BufferPtr> SetCmdStd(Command& cmd) { cmd.stdOut = std::make_shared<Buffer>(); cmd.stdErr = std::make_shared<Buffer>(); return {cmd.stdOut, cmd.stdErr}; }
Error RunCommand(Command&) { return Error::Of("not built yet"); }
