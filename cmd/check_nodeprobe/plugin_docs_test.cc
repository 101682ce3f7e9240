// The figures that check_nodeprobe(1) and the README quote for the plugin's
// bounds and defaults, held equal to the constants: when one changes, this
// test fails until the texts follow.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>

#include "files.h"
#include "plugin_bounds.h"
#include "plugin_options.h"
#include "report_file.h"

namespace nodeprobe::plugin {
namespace {

// The manual page's source with its escaped hyphens plain.
std::string ManualPage() {
  std::string text = ReadFile(std::string(NODEPROBE_SOURCE_DIR) + "/packaging/check_nodeprobe.1.in");
  // Removes the backslash of each "\-" and goes on scanning from the hyphen, so "a\-b\-c" becomes
  // "a-b-c" and the quotes can use plain hyphens.
  for (size_t at = 0; (at = text.find("\\-", at)) != std::string::npos;) text.erase(at, 1);
  return text;
}

// A small count as the texts write it.
std::string InWords(std::int64_t count) {
  constexpr const char* kWords[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  // Counts 0 to 9 come back as words, with "no" for zero; other counts come back as digits. 3
  // gives "three" and 12 gives "12".
  return count >= 0 && count < std::ssize(kWords) ? kWords[count] : std::to_string(count);
}

TEST(PluginDocs, QuoteTheBoundsAndDefaults) {
  // "by default 0" for --critical is its default range's shortest form.
  const PluginOptions defaults;
  // ASSERT, not EXPECT: the last manual quote reads "by default 0", so a different default range
  // would make that search meaningless.
  ASSERT_EQ(defaults.runnersDown.crit->Text(), "0");
  ASSERT_EQ(defaults.serversUnreachable.crit->Text(), "0");
  // kMaxReportBytes is 16 << 20, so this gives "16 MiB"; the shift would cut off any part of a
  // MiB.
  const std::string mebibytes = std::to_string(kMaxReportBytes >> 20) + " MiB";
  // The window is printed in whole minutes below, where duration_cast would cut off a remainder,
  // so the test stops here instead. 600 s gives "10 minutes".
  ASSERT_EQ(kRestartWindow % std::chrono::minutes{1}, std::chrono::seconds{0}) << "the texts give it in minutes";
  const std::string window =
      std::to_string(std::chrono::duration_cast<std::chrono::minutes>(kRestartWindow).count()) + " minutes";
  // Warn and crit days are joined as the option takes them, giving "14,2" with the defaults.
  const std::string days = std::to_string(kDefaultWarnDays) + "," + std::to_string(kDefaultCritDays);
  const std::string maxAge = std::to_string(kDefaultMaxAge.count());
  // One second is written "a second"; other counts use a number word, so 2 gives "two seconds".
  const std::string slack =
      kFutureSlack == std::chrono::seconds{1} ? "a second" : InWords(kFutureSlack.count()) + " seconds";
  const std::string manual = ManualPage();
  // Each quote holds a figure with the words on both sides, so a following ',' '.' or ' ' ends the
  // number: 4000 cannot match a text that says 40000. The "\n" in some quotes follows the manual
  // source's line breaks.
  for (const std::string& quoted :
       {std::string("at most ") + mebibytes,
        std::string("larger than ") + mebibytes,
        std::string("within ") + std::to_string(kNagiosOutputBytes) + " bytes",
        std::string("by default ") + maxAge + ",",
        std::string("from 1 to ") + std::to_string(kMaxAgeSecondsLimit) + " ",
        std::string("by default ") + days + ".",
        std::string("Whole days from 0 to ") + std::to_string(kCertificateDaysLimit) + ",",
        std::string("less than ") + window + " before the report ended",
        std::string("nests deeper\nthan ") + std::to_string(kMaxReportNesting),
        std::string("more than ") + std::to_string(kMaxReportValues) + " values",
        std::string("longer\nthan ") + std::to_string(kShownTextBytes) + " bytes) is followed by a blank and 16",
        std::string("longer than ") + std::to_string(kShownTextBytes) + " bytes",
        std::string("its first ") + InWords(kSubjectsShown) + " units or servers",
        std::string("at most ") + std::to_string(kSummaryBytes) + " bytes",
        std::string("more than ") + slack + " after the time now",
        std::string("by default\n.IR ") + kDefaultReportPath,
        std::string("by default ") + std::to_string(kDefaultTimeout.count()) + ",",
        std::string("from 1 to ") + std::to_string(kTimeoutSecondsLimit) + ".",
        std::string("at most ") + std::to_string(kMinRunnersLimit) + ".",
        std::string("by default 0: any runner down or server unreachable")}) {
    // EXPECT lets every missing quote be reported in one run, not only the first.
    EXPECT_NE(manual.find(quoted), std::string::npos) << "check_nodeprobe(1) does not say: " << quoted;
  }
  // The README is held to a smaller set of quotes and is searched as read, without unescaping.
  const std::string readme = ReadFile(std::string(NODEPROBE_SOURCE_DIR) + "/README.md");
  for (const std::string& quoted :
       {std::string("larger than ") + mebibytes, std::string("within ") + std::to_string(kNagiosOutputBytes) + " bytes",
        std::string("more than ") + std::to_string(kMaxReportValues) + " values",
        std::string("(") + maxAge + " seconds by default)", std::string("`--max-age` of ") + maxAge + " seconds",
        std::string("critical days (`--certificate-days`, ") + std::to_string(kDefaultCritDays) + " by default)",
        std::string("warning days (") + std::to_string(kDefaultWarnDays) + " by default)",
        std::string("less than ") + window + " before the report ended",
        std::string("`") + std::string(kDefaultReportPath) + "`",
        std::string("`--timeout` (") + std::to_string(kDefaultTimeout.count()) + " seconds by default)"}) {
    EXPECT_NE(readme.find(quoted), std::string::npos) << "the README does not say: " << quoted;
  }
}

}  // namespace
}  // namespace nodeprobe::plugin
