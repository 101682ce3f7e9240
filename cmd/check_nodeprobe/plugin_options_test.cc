/*
 * Tests the plugin's command-line parsing and its threshold ranges. Each test feeds argument lists
 * or range texts to ParsePluginOptions or ParseThresholdRange and compares the parsed fields, the
 * shortest text of a range, which counts alert, or the exact error text of a refusal.
 */
#include "plugin_options.h"

#include <gtest/gtest.h>

namespace nodeprobe::plugin {
namespace {

TEST(PluginOptions, DefaultsAndEveryOption) {
  Result<PluginOptions> defaults = ParsePluginOptions({});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->reportPath, "/var/lib/nodeprobe/report.json");
  EXPECT_EQ(defaults->maxAgeSeconds, 900);
  EXPECT_EQ(defaults->certificateDays.warn, 14);
  EXPECT_EQ(defaults->certificateDays.crit, 2);
  EXPECT_EQ(defaults->format, OutputFormat::Nagios);
  EXPECT_EQ(defaults->action, PluginOptions::Action::Check);

  Result<PluginOptions> given =
      ParsePluginOptions({"--report", "/tmp/r.json", "--max-age=60", "--certificate-days", "30,7", "--format=checkmk"});
  ASSERT_TRUE(given.ok()) << given.error().text();
  EXPECT_EQ(given->reportPath, "/tmp/r.json");
  EXPECT_EQ(given->maxAgeSeconds, 60);
  EXPECT_EQ(given->certificateDays.warn, 30);
  EXPECT_EQ(given->certificateDays.crit, 7);
  EXPECT_EQ(given->format, OutputFormat::Checkmk);

  // Without CRIT it stays 2, or WARN when that is less.
  EXPECT_EQ(ParsePluginOptions({"--certificate-days=30"})->certificateDays.crit, 2);
  // WARN 1 is below the default CRIT of 2, so CRIT drops to 1 to stay not above WARN.
  EXPECT_EQ(ParsePluginOptions({"--certificate-days=1"})->certificateDays.crit, 1);
  EXPECT_EQ(ParsePluginOptions({"--certificate-days=0,0"})->certificateDays.warn, 0);
  EXPECT_EQ(ParsePluginOptions({"--help"})->action, PluginOptions::Action::Help);
  EXPECT_EQ(ParsePluginOptions({"-V"})->action, PluginOptions::Action::Version);

  // The thresholds: none for WARNING, any above 0 CRITICAL, no minimum, ten
  // seconds, nothing left out.
  EXPECT_FALSE(defaults->runnersDown.warn);
  // The range "0" alerts on any count above 0, so one runner down is already CRITICAL.
  EXPECT_EQ(defaults->runnersDown.crit->Text(), "0");
  EXPECT_EQ(defaults->serversUnreachable.crit->Text(), "0");
  EXPECT_EQ(defaults->minRunners, 0);
  EXPECT_EQ(defaults->timeoutSeconds, 10);
  EXPECT_TRUE(defaults->excludePatterns.empty());

  // Short forms, a value joined to its letter, an unambiguous start of a
  // long name, one range for both counts or one each, and --exclude again.
  Result<PluginOptions> thresholds = ParsePluginOptions(
      {"-w1", "-c", "@2:3,~:4", "--exclude", "runner-a*", "--excl=runner-[bc].service", "--min-runners=2", "-t", "5"});
  ASSERT_TRUE(thresholds.ok()) << thresholds.error().text();
  // A single WARNING range applies to both counts, so each of these reads "1".
  EXPECT_EQ(thresholds->runnersDown.warn->Text(), "1");
  EXPECT_EQ(thresholds->serversUnreachable.warn->Text(), "1");
  // With two ranges, the first is for the runners down and the second for the servers unreachable.
  EXPECT_EQ(thresholds->runnersDown.crit->Text(), "@2:3");
  EXPECT_EQ(thresholds->serversUnreachable.crit->Text(), "~:4");
  EXPECT_EQ(thresholds->excludePatterns, (std::vector<std::string>{"runner-a*", "runner-[bc].service"}));
  EXPECT_EQ(thresholds->minRunners, 2);
  EXPECT_EQ(thresholds->timeoutSeconds, 5);
  // "--" ends the options.
  EXPECT_TRUE(ParsePluginOptions({"--timeout=7", "--"}).ok());
}

TEST(ThresholdRange, ReadsEachFormAndAlertsOutsideOrWithAtInside) {
  const struct {
    const char* text;
    const char* shortest;
    std::vector<std::int64_t> alerting;
    std::vector<std::int64_t> quiet;
  } cases[] = {
      {"0", "0", {1, 50}, {0}},
      {"10", "10", {11}, {0, 10}},
      {"0:10", "10", {11}, {0, 10}},
      {"10:", "10:", {0, 9}, {10, 1000000}},
      {"~:10", "~:10", {11}, {0, 10}},
      {"10:20", "10:20", {9, 21}, {10, 20}},
      {"@10:20", "@10:20", {10, 15, 20}, {9, 21}},
      {"@3", "@3", {0, 3}, {4}},
      {"~:", "~:", {}, {0, 99}},
      {"5:5", "5:5", {4, 6}, {5}},
  };
  for (const auto& c : cases) {
    std::optional<ThresholdRange> range = ParseThresholdRange(c.text);
    ASSERT_TRUE(range) << c.text;
    // Text gives the shortest form: "0:10" prints as "10" because a start of 0 is implied.
    EXPECT_EQ(range->Text(), c.shortest) << c.text;
    // Parsing the shortest form again must give the same text, so Text and ParseThresholdRange
    // agree.
    EXPECT_EQ(ParseThresholdRange(range->Text())->Text(), c.shortest) << c.text;
    // Without "@" a range alerts outside start..end, with "@" inside, both ends included: "@10:20"
    // alerts at 10, 15 and 20.
    for (std::int64_t value : c.alerting) EXPECT_TRUE(range->Alerts(value)) << c.text << " at " << value;
    for (std::int64_t value : c.quiet) EXPECT_FALSE(range->Alerts(value)) << c.text << " at " << value;
  }
  // Refused: empty parts, "~" as an end, a start above its end ("20:10"), signs, fractions, blanks
  // and a number too large for int64.
  for (const char* bad : {"", "@", ":", ":5", "5:~", "20:10", "-1", "1.5", "+2", "~", "~5", "1:2:3", "@@1", " 1",
                          "99999999999999999999"}) {
    EXPECT_FALSE(ParseThresholdRange(bad)) << bad;
  }
  // WARNING is 0..1 and CRITICAL is 0..3: a count of 2 leaves only the WARNING range, and 4 leaves
  // both, where CRITICAL wins.
  const CountThresholds counts{ThresholdRange{0, 1}, ThresholdRange{0, 3}};
  EXPECT_EQ(counts.StateOf(1), PluginState::Ok);
  EXPECT_EQ(counts.StateOf(2), PluginState::Warning);
  EXPECT_EQ(counts.StateOf(4), PluginState::Critical);
  // A default CountThresholds has no WARNING range and alerts CRITICAL on any count above 0, like
  // the parsed defaults.
  EXPECT_EQ(CountThresholds{}.StateOf(0), PluginState::Ok);
  EXPECT_EQ(CountThresholds{}.StateOf(1), PluginState::Critical);
}

TEST(PluginOptions, RefusesWhatItCannotUseNamingIt) {
  const char* kMaxAge = "--max-age needs a whole number of seconds from 1 to 316224000";
  const char* kDays = "--certificate-days needs WARN or WARN,CRIT in whole days from 0 to 3660, CRIT not above WARN";
  const char* kRanges =
      "--warning needs RANGE or RANGE,RANGE (the runners down, the servers unreachable), each of whole numbers, its "
      "start not above its end";
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--verbose"}, "unknown argument --verbose"},
      {{"report.json"}, "unknown argument report.json"},
      {{"--report"}, "--report needs a value"},
      {{"--report="}, "--report needs a file"},
      {{"--reports=x"}, "unknown argument --reports=x"},
      {{"--max-age", "0"}, kMaxAge},
      {{"--max-age", "-5"}, kMaxAge},
      {{"--max-age", "+5"}, kMaxAge},
      {{"--max-age", "5m"}, kMaxAge},
      {{"--max-age", "99999999999999999999"}, kMaxAge},
      {{"--certificate-days", "7,14"}, kDays},
      {{"--certificate-days", "14,"}, kDays},
      {{"--certificate-days", ",2"}, kDays},
      {{"--certificate-days", "14,2,1"}, kDays},
      {{"--format", "json"}, "--format needs nagios or checkmk"},
      {{"--max-age", "1", "x;$(reboot)"}, "unknown argument x___reboot_"},
      {{"--help=x"}, "unknown argument --help=x"},
      {{"-x"}, "unknown argument -x"},
      {{"-hx"}, "unknown argument -hx"},
      {{"--", "report.json"}, "unknown argument report.json"},
      {{"report.json", "--verbose"}, "unknown argument report.json"},
      {{"-w"}, "--warning needs a value"},
      {{"--timeout"}, "--timeout needs a value"},
      {{"-w", "1,2,3"}, kRanges},
      {{"-w", "2:1"}, kRanges},
      {{"--critical=,1"}, "--critical" + std::string(kRanges).substr(9)},
      {{"-c", "1,"}, "--critical" + std::string(kRanges).substr(9)},
      {{"--exclude="}, "--exclude needs a pattern"},
      {{"--min-runners", "-1"}, "--min-runners needs a whole number from 0 to 1000000"},
      {{"--min-runners", "1000001"}, "--min-runners needs a whole number from 0 to 1000000"},
      {{"-t", "0"}, "--timeout needs a whole number of seconds from 1 to 3600"},
      {{"-t", "3601"}, "--timeout needs a whole number of seconds from 1 to 3600"},
  };
  for (const auto& c : cases) {
    Result<PluginOptions> parsed = ParsePluginOptions(c.arguments);
    // Streaming the first argument names the failing case in the test output.
    ASSERT_FALSE(parsed.ok()) << c.arguments[0];
    EXPECT_EQ(parsed.error().text(), c.error);
  }
}

}  // namespace
}  // namespace nodeprobe::plugin
