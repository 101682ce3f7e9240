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
  EXPECT_EQ(ParsePluginOptions({"--certificate-days=1"})->certificateDays.crit, 1);
  EXPECT_EQ(ParsePluginOptions({"--certificate-days=0,0"})->certificateDays.warn, 0);
  EXPECT_EQ(ParsePluginOptions({"--help"})->action, PluginOptions::Action::Help);
  EXPECT_EQ(ParsePluginOptions({"-V"})->action, PluginOptions::Action::Version);
}

TEST(PluginOptions, RefusesWhatItCannotUseNamingIt) {
  const char* kMaxAge = "--max-age needs a whole number of seconds from 1 to 316224000";
  const char* kDays = "--certificate-days needs WARN or WARN,CRIT in whole days from 0 to 3660, CRIT not above WARN";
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
  };
  for (const auto& c : cases) {
    Result<PluginOptions> parsed = ParsePluginOptions(c.arguments);
    ASSERT_FALSE(parsed.ok()) << c.arguments[0];
    EXPECT_EQ(parsed.error().text(), c.error);
  }
}

}  // namespace
}  // namespace nodeprobe::plugin
