#include "checks/runner_network.h"

#include <optional>
#include <string>
#include <utility>

#include "common/buffer.h"

namespace nodeprobe {

namespace {

// The server address from the configuration file's `url` lines, read as
// `cat serviceFile | grep url`. Failures of either command are not reported:
// what they collected decides.
std::optional<std::string> ReadServerAddress(const std::string& serviceFile, const CommandRunner& run,
                                             const CommandLimits& limits) {
  CapturedRun catCmd = run("cat", {serviceFile}, nullptr, limits);
  CapturedRun grepUrlCmd = run("grep", {"url"}, std::move(catCmd.stdOut), limits);
  return ServerAddress(grepUrlCmd.stdOut->String());
}

}  // namespace

std::optional<std::string> RunnerProbeAddress(const std::string& runnerService, const CommandRunner& run,
                                              const PathCheck& pathExists, const CommandLimits& limits) {
  // A unit name without a runner name has no configuration to look at.
  std::optional<std::string> serviceName = RunnerName(runnerService);
  if (!serviceName) return std::nullopt;
  std::string serviceFile = RunnerConfigPath(*serviceName);
  // Only the answer counts: a failed status query passes over the runner too.
  Result<bool> fileExistsRes = pathExists(serviceFile);
  if (!fileExistsRes.value_or(false)) return std::nullopt;
  // `url` lines without "http" give no address: nothing to probe.
  std::optional<std::string> buildUrl = ReadServerAddress(serviceFile, run, limits);
  if (!buildUrl) return std::nullopt;
  return StorageProbeAddress(*buildUrl);
}

}  // namespace nodeprobe
