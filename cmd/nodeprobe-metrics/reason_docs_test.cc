// The manual page and the README name every failure class and every detail
// by the label the metrics give it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "probe/probe_failure.h"

namespace nodeprobe {

namespace {

std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(NODEPROBE_SOURCE_DIR) + "/" + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A label set in bold on a line of its own, followed by a comma or a full stop or not.
bool InManual(const std::string& manual, const std::string& label) {
  return manual.find("\n.BR " + label + " ") != std::string::npos ||
         manual.find("\n.B " + label + "\n") != std::string::npos;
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
    EXPECT_TRUE(InManual(manual, name));
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos);
  }
  for (const DetailName& detail : DetailNames()) {
    const std::string name(detail.label);
    SCOPED_TRACE(name);
    EXPECT_TRUE(InManual(manual, name));
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos);
  }
}

}  // namespace

}  // namespace nodeprobe
