#include "report_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "files.h"
#include "temp_dir.h"

namespace nodeprobe::plugin {
namespace {

TEST(ReportFile, ReadsARegularFileWithinItsBound) {
  TempDir dir;
  WriteFile(dir.File("report.json"), "{}");
  Result<std::string> text = ReadReportFile(dir.File("report.json"), 2);
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_EQ(*text, "{}");
}

TEST(ReportFile, RefusesWhatItCannotReadSayingWhich) {
  TempDir dir;
  WriteFile(dir.File("big.json"), "{ }");
  WriteFile(dir.File("empty.json"), "");
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.File("missing.json"), "no report at " + dir.File("missing.json")},
      {dir.File("big.json"), "the report " + dir.File("big.json") + " is larger than 2 bytes"},
      {dir.File("empty.json"), "the report " + dir.File("empty.json") + " is empty"},
      // A FIFO would hold a plain open until a writer came.
      {dir.File("fifo"), "the report " + dir.File("fifo") + " is not a regular file"},
      {dir.path(), "the report " + dir.path() + " is not a regular file"},
      {dir.File("big.json/x"), "cannot read the report " + dir.File("big.json/x") + ": not a directory"},
  };
  for (const auto& c : cases) {
    Result<std::string> text = ReadReportFile(c.path, 2);
    ASSERT_FALSE(text.ok()) << c.path;
    EXPECT_EQ(text.error().text(), c.error);
  }
  // A file growing past the bound while it is read is refused too: /proc
  // files say they are empty.
  Result<std::string> grown = ReadReportFile("/proc/self/status", 64);
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error().text(), "the report /proc/self/status is larger than 64 bytes");
}

}  // namespace
}  // namespace nodeprobe::plugin
