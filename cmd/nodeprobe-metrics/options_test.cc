/*
 * Checks ParseMetricsOptions with two tables. In the first, each argument list must parse into the
 * given action, directory, optional flag and report place. In the second, each argument list must
 * fail with exactly the given message.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace nodeprobe {

namespace {

using Action = MetricsOptions::Action;

TEST(MetricsOptions, ReadsTheDirectoryReportFileHelpAndVersion) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string directory;
    // An empty reportName means no report file is expected, and the report directory is then not
    // compared.
    std::string reportDirectory = "", reportName = "";  // none when empty
    bool optional = false;
  };
  // The word after an option that takes a value is that value even when it looks like an option
  // ("--help", "--"). A repeated option keeps its last value, and of --version then -h the last
  // action wins.
  const Case kCases[] = {
      {{}, Action::Run, kDefaultTextfileDirectory},
      {{"--textfile-dir", "/srv/prom"}, Action::Run, "/srv/prom"},
      {{"--textfile-dir=/srv/prom"}, Action::Run, "/srv/prom"},
      {{"--textfile-dir", "--help"}, Action::Run, "--help"},
      {{"--help"}, Action::Help, kDefaultTextfileDirectory},
      {{"-h"}, Action::Help, kDefaultTextfileDirectory},
      {{"--version"}, Action::Version, kDefaultTextfileDirectory},
      {{"--report-file", "/var/lib/nodeprobe/report.json"},
       Action::Run,
       kDefaultTextfileDirectory,
       "/var/lib/nodeprobe",
       "report.json"},
      {{"--report-file=report.json", "--textfile-dir=d"}, Action::Run, "d", ".", "report.json"},
      {{"--report-file", "/r.json"}, Action::Run, kDefaultTextfileDirectory, "/", "r.json"},
      {{"--textfile-dir-optional"}, Action::Run, kDefaultTextfileDirectory, "", "", true},
      {{"--textfile-dir-optional", "--textfile-dir", "/srv/prom"}, Action::Run, "/srv/prom", "", "", true},
      {{"--textfile-dir", "--"}, Action::Run, "--"},
      {{"--textfile-dir=a=b", "--textfile-dir", "c"}, Action::Run, "c"},
      {{"--version", "-h"}, Action::Help, kDefaultTextfileDirectory},
  };
  for (const Case& c : kCases) {
    Result<MetricsOptions> parsed = ParseMetricsOptions(c.arguments);
    // Google Test builds the streamed message only when the expectation fails, so error() is read
    // only for a failed parse. The continue then skips the field checks for that case and goes on
    // with the others.
    EXPECT_TRUE(parsed.ok()) << parsed.error().text() << " " << testing::PrintToString(c.arguments);
    if (!parsed.ok()) continue;
    const MetricsOptions& options = *parsed;
    EXPECT_EQ(options.action, c.action) << testing::PrintToString(c.arguments);
    EXPECT_EQ(options.textfileDirectory, c.directory) << testing::PrintToString(c.arguments);
    EXPECT_EQ(options.textfileDirectoryOptional, c.optional) << testing::PrintToString(c.arguments);
    // A report file must be present exactly when the case names one.
    EXPECT_EQ(options.reportFile.has_value(), !c.reportName.empty()) << testing::PrintToString(c.arguments);
    if (options.reportFile) {
      EXPECT_EQ(options.reportFile->directory, c.reportDirectory) << testing::PrintToString(c.arguments);
      EXPECT_EQ(options.reportFile->name, c.reportName) << testing::PrintToString(c.arguments);
    }
  }
}

TEST(MetricsOptions, RefusesWhatItDoesNotKnow) {
  // Each case pairs arguments with the whole error text, so any changed message fails here. The
  // last two cases show that only the first wrong argument is reported.
  const std::pair<std::vector<std::string>, const char*> kCases[] = {
      {{"--textfile-dir"}, "--textfile-dir needs a directory"},
      {{"--textfile-dir="}, "--textfile-dir needs a directory"},
      {{"--textfile-dir", ""}, "--textfile-dir needs a directory"},
      {{"--report-file"}, "--report-file needs a file"},
      {{"--report-file="}, "--report-file needs a file"},
      {{"--report-file", "/var/lib/nodeprobe/"}, "--report-file needs a file name, not '/var/lib/nodeprobe/'"},
      {{"--report-file", "dir/.."}, "--report-file needs a file name, not 'dir/..'"},
      {{"--report-filex"}, "unknown argument '--report-filex'"},
      {{"--text"}, "unknown argument '--text'"},
      {{"--textfile-dir-optional=yes"}, "unknown argument '--textfile-dir-optional=yes'"},
      {{"/srv/prom"}, "unknown argument '/srv/prom'"},
      // Only a name written out: no shortened one, group of letters or "--".
      {{"--report", "r.json"}, "unknown argument '--report'"},
      {{"--vers"}, "unknown argument '--vers'"},
      {{"--textfile-dir-opt"}, "unknown argument '--textfile-dir-opt'"},
      {{"-hh"}, "unknown argument '-hh'"},
      {{"--help=yes"}, "unknown argument '--help=yes'"},
      {{"--", "/srv/prom"}, "unknown argument '--'"},
      {{"--help", "/srv/prom", "--bogus"}, "unknown argument '/srv/prom'"},
      {{"--textfile-dir=", "--bogus"}, "--textfile-dir needs a directory"},
  };
  for (const auto& [arguments, text] : kCases) {
    Result<MetricsOptions> parsed = ParseMetricsOptions(arguments);
    EXPECT_FALSE(parsed.ok()) << testing::PrintToString(arguments);
    // A parse that wrongly succeeds compares "" with the expected text, so the failure output
    // still shows that text.
    EXPECT_EQ(parsed.ok() ? "" : parsed.error().text(), text) << testing::PrintToString(arguments);
  }
}

}  // namespace

}  // namespace nodeprobe
