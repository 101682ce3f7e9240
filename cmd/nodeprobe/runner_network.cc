#include "runner_network.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "address.h"
#include "buffer.h"
#include "command.h"
#include "console.h"
#include "probe.h"
#include "runner_config.h"

namespace {

// One captured run whose error does not matter: only its output is used.
BufferPtr CollectOutput(std::string name, std::vector<std::string> args, BufferPtr stdIn = nullptr) {
  Command cmd = MakeCommand(std::move(name), std::move(args));
  cmd.stdIn = std::move(stdIn);
  BufferPtr stdOut = SetCmdStd(cmd).first;
  RunCommand(cmd);  // its error is not tested: the output decides
  return stdOut;
}

// The server address from the configuration file's `url` lines, read as
// `cat serviceFile | grep url`. Failures of either command are not reported:
// what they collected decides.
std::optional<std::string> ReadServerAddress(const std::string& serviceFile) {
  BufferPtr config = CollectOutput("cat", {serviceFile});
  BufferPtr urlLines = CollectOutput("grep", {"url"}, std::move(config));
  return ServerAddress(urlLines->String());
}

}  // namespace

void CheckRunnerNetwork(const std::string& runnerService) {
  // A unit name without a runner name has no configuration to look at.
  std::optional<std::string> serviceName = RunnerName(runnerService);
  if (!serviceName) return;
  std::string serviceFile = RunnerConfigPath(*serviceName);
  // Only the answer counts: a failed status query passes over the runner too.
  if (!PathExists(serviceFile).first) return;
  // `url` lines without "http" give no address: nothing to probe.
  std::optional<std::string> buildUrl = ReadServerAddress(serviceFile);
  if (!buildUrl) return;
  std::string checkUrl = StorageProbeAddress(*buildUrl);
  Error checkUrlErr = Probe(checkUrl, ProcessProbeSettings());
  if (checkUrlErr) {
    // The hint is shown on a console, so a password in the address is masked.
    Print("The network is not ok,please execute 'curl " + RedactPassword(checkUrl) +
          "' to check it \n");
  }
}
