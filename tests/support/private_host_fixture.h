#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "private_host.h"

namespace nodeprobe {

/// Base fixture: each test gets a fresh PrivateHost with the usual programs
/// (PrivateHost::StandardPrograms), or is skipped, visibly, when the machine
/// cannot make a private mount namespace; a host that cannot be set up fails
/// the test. A fixture adds what is its own in Arrange().
class PrivateHostTest : public ::testing::Test {
 protected:
  void SetUp() final;
  void TearDown() override { host_.reset(); }

  /// What a fixture adds to the host; runs at the end of SetUp, only on a
  /// host that is ready. A fatal failure in it fails the test before its body.
  virtual void Arrange() {}

  PrivateHost& host() { return *host_; }

  /// Makes the test CA's names (TestHostNames) resolve to 127.0.0.1 on the host.
  void ResolveTestNames();
  /// Makes the directory `name` in the host's scratch directory; its path.
  std::string ScratchDirectory(const std::string& name);

 private:
  std::unique_ptr<PrivateHost> host_;
};

}  // namespace nodeprobe
