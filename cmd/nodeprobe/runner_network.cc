#include "runner_network.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "buffer.h"
#include "command.h"
#include "probe.h"
#include "runner_config.h"

namespace nodeprobe {

namespace {

// The server address from the configuration file's `url` lines, read as
// `cat serviceFile | grep url`. Failures of either command are not reported:
// what they collected decides.
std::optional<std::string> ReadServerAddress(const std::string& serviceFile, const CommandLimits& limits) {
  CapturedRun catCmd = RunCaptured("cat", {serviceFile}, nullptr, limits);
  CapturedRun grepUrlCmd = RunCaptured("grep", {"url"}, std::move(catCmd.stdOut), limits);
  return ServerAddress(grepUrlCmd.stdOut->String());
}

// The address the runner's server is probed at, or nothing to probe.
std::optional<std::string> RunnerProbeAddress(const std::string& runnerService, const CommandLimits& limits) {
  // A unit name without a runner name has no configuration to look at.
  std::optional<std::string> serviceName = RunnerName(runnerService);
  if (!serviceName) return std::nullopt;
  std::string serviceFile = RunnerConfigPath(*serviceName);
  // Only the answer counts: a failed status query passes over the runner too.
  Result<bool> fileExistsRes = PathExists(serviceFile);
  if (!fileExistsRes.value_or(false)) return std::nullopt;
  // `url` lines without "http" give no address: nothing to probe.
  std::optional<std::string> buildUrl = ReadServerAddress(serviceFile, limits);
  if (!buildUrl) return std::nullopt;
  return StorageProbeAddress(*buildUrl);
}

}  // namespace

bool CheckRunnerNetwork(OrderedReport& report, const std::string& runnerService, const CommandLimits& limits) {
  std::optional<std::string> checkUrl = RunnerProbeAddress(runnerService, limits);
  if (!checkUrl) return true;
  // What probes share is made ready before the first of them, which may run
  // beside others.
  PrepareProcessProbing();
  return report.PutProbe(runnerService, std::move(*checkUrl));
}

}  // namespace nodeprobe
