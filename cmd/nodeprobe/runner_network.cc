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
  BufferPtr config = RunCaptured("cat", {serviceFile}, nullptr, limits).stdOut;
  BufferPtr urlLines = RunCaptured("grep", {"url"}, std::move(config), limits).stdOut;
  return ServerAddress(urlLines->String());
}

}  // namespace

std::optional<ProbeChecked> CheckRunnerNetwork(const std::string& runnerService, const RunLimits& limits) {
  // A unit name without a runner name has no configuration to look at.
  std::optional<std::string> serviceName = RunnerName(runnerService);
  if (!serviceName) return std::nullopt;
  std::string serviceFile = RunnerConfigPath(*serviceName);
  // Only the answer counts: a failed status query passes over the runner too.
  if (!PathExists(serviceFile).value_or(false)) return std::nullopt;
  // `url` lines without "http" give no address: nothing to probe.
  std::optional<std::string> buildUrl = ReadServerAddress(serviceFile, limits.command);
  if (!buildUrl) return std::nullopt;
  std::string checkUrl = StorageProbeAddress(*buildUrl);
  ProbeSettings settings = ProcessProbeSettings();
  settings.limits = limits.probe;
  ProbeResult result = Probe(checkUrl, settings);
  return ProbeChecked{runnerService, std::move(checkUrl), std::move(result)};
}

}  // namespace nodeprobe
