// The manual page and the README name every failure class by the label the
// metrics give it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "probe_failure.h"

namespace nodeprobe {

namespace {

std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(NODEPROBE_TEST_DATA) + "/../../" + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReasonDocs, ManualAndReadmeListEveryReason) {
  const std::string manual = SourceFile("packaging/nodeprobe-metrics.1.in");
  const std::string readme = SourceFile("README.md");
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(readme.empty());
  for (const auto& [failure, label] : FailureNames()) {
    if (failure == ProbeFailure::None) continue;
    const std::string name(label);
    SCOPED_TRACE(name);
    const bool inManual = manual.find("\n.BR " + name + " ") != std::string::npos ||
                          manual.find("\n.B " + name + "\n") != std::string::npos;
    EXPECT_TRUE(inManual);
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos);
  }
}

}  // namespace

}  // namespace nodeprobe
