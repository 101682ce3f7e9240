#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "check_run.h"
#include "console/console.h"
#include "safe_text.h"
#include "time_limit.h"

namespace {

using namespace nodeprobe;
using namespace nodeprobe::plugin;

// The check, with the one failure it lets out told as UNKNOWN: memory for a
// report within the size bound (a cgroup or ulimit far below it).
PluginOutput CheckOrOutOfMemory(const PluginOptions& options, Timestamp now) {
  try {
    return CheckReportFile(options, now);
  } catch (const std::bad_alloc&) {
    return CannotCheck("out of memory reading the report", options);
  }
}

}  // namespace

// The one place that decides the exit status: the state of the host, 0 to 3,
// and 3 (UNKNOWN) for wrong arguments, after --help and --version, as
// monitoring plugins do, so that a daemon never takes them for OK, and when
// the check has not ended within --timeout.
int main(int argc, char** argv) {
  PrepareStandardStreams();
  const int unknown = ExitStatus(PluginState::Unknown);
  Result<PluginOptions> parsed = ParsePluginOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!parsed.ok()) {
    Print(CannotCheck(parsed.error().text() + " (see --help)", PluginOptions{}).text);
    return unknown;
  }
  const PluginOptions& options = *parsed;
  if (options.action == PluginOptions::Action::Help) {
    Print(PluginUsage());
    return unknown;
  }
  if (options.action == PluginOptions::Action::Version) {
    Print(std::string("check_nodeprobe ") + NODEPROBE_VERSION + "\n");
    return unknown;
  }
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  std::optional<PluginOutput> output = RunWithin(std::chrono::seconds(options.timeoutSeconds),
                                                 [options, now] { return CheckOrOutOfMemory(options, now); });
  if (!output) {
    // The check's thread is still blocked (a file system that does not
    // answer): end at once, which ends it too; nothing is left to clean up.
    Print(CannotCheck("the report " + SafeText(options.reportPath) + " was not read and checked within --timeout " +
                          std::to_string(options.timeoutSeconds) + " s: its file system may not answer",
                      options)
              .text);
    std::_Exit(unknown);
  }
  Print(output->text);
  return ExitStatus(output->state);
}
