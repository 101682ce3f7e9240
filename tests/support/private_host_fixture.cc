/*
 * Builds a fresh PrivateHost for each test and skips when it reports a skip reason. It then
 * asserts that the host is ready, installs the standard programs and runs the fixture's Arrange
 * hook last.
 */
#include "private_host_fixture.h"

#include <filesystem>

#include "test_pki.h"

namespace nodeprobe {

void PrivateHostTest::SetUp() {
  host_ = std::make_unique<PrivateHost>();
  // GTEST_SKIP returns from SetUp, so the assertion, StandardPrograms and Arrange do not run on a
  // skipped test.
  if (!host_->skipReason().empty()) GTEST_SKIP() << host_->skipReason();
  ASSERT_TRUE(host_->ready()) << "the fixture host could not be set up";
  host_->StandardPrograms();
  Arrange();
}

void PrivateHostTest::ResolveTestNames() {
  for (const std::string& name : TestHostNames()) host().AddHost("127.0.0.1", name);
}

std::string PrivateHostTest::ScratchDirectory(const std::string& name) {
  const std::string path = host().dir() + "/" + name;
  std::filesystem::create_directory(path);
  return path;
}

}  // namespace nodeprobe
