#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plugin_bounds.h"
#include "plugin_options.h"
#include "plugin_state.h"
#include "report_file.h"
#include "timestamp.h"

namespace nodeprobe::plugin {

/// What one run of the plugin prints and the state it ends with.
struct PluginOutput {
  PluginState state = PluginState::Unknown;
  std::string text;
};

/// One check: reads options.reportPath (at most maxReportBytes), leaves out
/// the entries of options.excludePatterns, decides the states as of `now` by
/// the options' thresholds and renders them in options.format. Any problem
/// with the report is an UNKNOWN output that says which.
PluginOutput CheckReportFile(const PluginOptions& options, Timestamp now, std::size_t maxReportBytes = kMaxReportBytes);

/// The same for a report's text that was read from `path` already.
PluginOutput CheckReportText(std::string_view text, const std::string& path, const PluginOptions& options,
                             Timestamp now);

/// The UNKNOWN output for a run that cannot check at all (wrong arguments),
/// saying why, in options.format.
PluginOutput CannotCheck(std::string_view why, const PluginOptions& options);

}  // namespace nodeprobe::plugin
