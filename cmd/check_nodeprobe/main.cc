#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "check_run.h"
#include "console.h"

// The one place that decides the exit status: the state of the host, 0 to 3,
// and 3 (UNKNOWN) for wrong arguments and after --help and --version, as
// monitoring plugins do, so that a daemon never takes them for OK.
int main(int argc, char** argv) {
  using namespace nodeprobe;
  using namespace nodeprobe::plugin;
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
  try {
    PluginOutput output = CheckReportFile(options, now);
    Print(output.text);
    return ExitStatus(output.state);
  } catch (const std::bad_alloc&) {
    // The one failure the check lets out: memory for a report within the
    // size bound (a cgroup or ulimit far below it).
    Print(CannotCheck("out of memory reading the report", options).text);
    return unknown;
  }
}
