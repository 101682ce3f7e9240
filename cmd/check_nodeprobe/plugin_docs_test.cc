// The figures that check_nodeprobe(1) and the README quote for the plugin's
// bounds and defaults, held equal to the constants: when one changes, this
// test fails until the texts follow.
#include <gtest/gtest.h>

#include <string>

#include "assessment.h"
#include "files.h"
#include "nagios_output.h"
#include "plugin_options.h"
#include "report_file.h"
#include "report_parser.h"
#include "safe_text.h"

namespace nodeprobe::plugin {
namespace {

// The manual page's source with its escaped hyphens plain.
std::string ManualPage() {
  std::string text = ReadFile(std::string(NODEPROBE_SOURCE_DIR) + "/packaging/check_nodeprobe.1.in");
  for (size_t at = 0; (at = text.find("\\-", at)) != std::string::npos;) text.erase(at, 1);
  return text;
}

TEST(PluginDocs, QuoteTheBoundsAndDefaults) {
  const PluginOptions defaults;
  // "by default 0" for --critical is its default range's shortest form.
  ASSERT_EQ(defaults.runnersDown.crit->Text(), "0");
  ASSERT_EQ(defaults.serversUnreachable.crit->Text(), "0");
  const Thresholds thresholds;
  const std::string mebibytes = std::to_string(kMaxReportBytes >> 20) + " MiB";
  const std::string window = std::to_string(thresholds.restartWindow.count() / 60) + " minutes";
  const std::string days =
      std::to_string(defaults.certificateDays.warn) + "," + std::to_string(defaults.certificateDays.crit);
  const std::string manual = ManualPage();
  for (const std::string& quoted :
       {std::string("at most ") + mebibytes, std::string("larger than ") + mebibytes,
        std::string("within ") + std::to_string(kNagiosOutputBytes) + " bytes",
        std::string("by default ") + std::to_string(defaults.maxAgeSeconds), std::string("by default ") + days,
        std::string("less than ") + window + " before the report ended",
        std::string("nests deeper\nthan ") + std::to_string(kMaxReportNesting),
        std::string("more than ") + std::to_string(kMaxReportValues) + " values",
        std::string("longer\nthan ") + std::to_string(kShownTextBytes) + " bytes) is followed by a blank and 16",
        std::string("longer than ") + std::to_string(kShownTextBytes) + " bytes",
        std::string("more than a second after the time now"), std::string("by default\n.IR ") + kDefaultReportPath,
        std::string("by default ") + std::to_string(defaults.timeoutSeconds) + ",",
        std::string("from 1 to ") + std::to_string(kTimeoutSecondsLimit) + ".",
        std::string("at most ") + std::to_string(kMinRunnersLimit) + ".",
        std::string("by default 0: any runner down or server unreachable")}) {
    EXPECT_NE(manual.find(quoted), std::string::npos) << "check_nodeprobe(1) does not say: " << quoted;
  }
  const std::string readme = ReadFile(std::string(NODEPROBE_SOURCE_DIR) + "/README.md");
  for (const std::string& quoted :
       {std::string("larger than ") + mebibytes, std::string("within ") + std::to_string(kNagiosOutputBytes) + " bytes",
        std::string("more than ") + std::to_string(kMaxReportValues) + " values",
        std::string("(") + std::to_string(defaults.maxAgeSeconds) + " seconds by default)",
        std::string("critical days (`--certificate-days`, ") + std::to_string(defaults.certificateDays.crit) +
            " by default)",
        std::string("warning days (") + std::to_string(defaults.certificateDays.warn) + " by default)",
        std::string("less than ") + window + " before the report ended",
        std::string("`") + std::string(kDefaultReportPath) + "`",
        std::string("`--timeout` (") + std::to_string(defaults.timeoutSeconds) + " seconds by default)"}) {
    EXPECT_NE(readme.find(quoted), std::string::npos) << "the README does not say: " << quoted;
  }
}

}  // namespace
}  // namespace nodeprobe::plugin
