// The fatal-signal handler in a child process of its own (a death test):
// the registered group and file, and the end by the same signal.
#include "command/fatal_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "files.h"
#include "process_end.h"
#include "temp_dir.h"

extern char** environ;

namespace nodeprobe {

namespace {

// A sleeping program leading a process group of its own, as every child is.
pid_t StartGroup() {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, &attributes, argv, environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// Writes the signal's number to the descriptor data points at, with
// async-signal-safe calls only.
// In the dying process: a group and a file registered, then signal.
[[noreturn]] void RegisterAndRaise(const TempDir& dir, int signal) {
  InstallFatalSignalHandlers();
  const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  WriteFile(dir.File("temporary"), "half\n");
  FileRemovedOnSignal file;
  if (directory < 0 || !file.Set(directory, "temporary")) _exit(4);
  GroupKilledOnSignal group;
  const pid_t child = StartGroup();
  if (child <= 0 || !group.ok()) _exit(5);
  group.Set(child);
  WriteFile(dir.File("child"), std::to_string(child));
  raise(signal);
  _exit(7);
}

TEST(FatalSignals, KillTheGroupRemoveTheFileAndEndBySignal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    EXPECT_EXIT(RegisterAndRaise(dir, signal), testing::KilledBySignal(signal), "");
    EXPECT_FALSE(std::filesystem::exists(dir.File("temporary")));
    const std::string child = ReadFile(dir.File("child"));
    ASSERT_FALSE(child.empty());
    EXPECT_TRUE(ProcessEnds(std::stoi(child)));
  }
}

// A forgotten file is left alone.
TEST(FatalSignals, ForgottenWorkIsLeftAlone) {
  TempDir dir;
  auto forgetAndRaise = [&] {
    InstallFatalSignalHandlers();
    const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    WriteFile(dir.File("kept"), "whole\n");
    FileRemovedOnSignal file;
    file.Set(directory, "kept");
    file.Forget();
    raise(SIGTERM);
    _exit(7);
  };
  EXPECT_EXIT(forgetAndRaise(), testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(ReadFile(dir.File("kept")), "whole\n");
}

// A signal ignored when the handlers are installed (nohup) stays ignored.
TEST(FatalSignals, IgnoredAtTheStartStaysIgnored) {
  auto ignoredThenRaised = [] {
    signal(SIGHUP, SIG_IGN);
    InstallFatalSignalHandlers();
    raise(SIGHUP);
    _exit(3);
  };
  EXPECT_EXIT(ignoredThenRaised(), testing::ExitedWithCode(3), "");
}

}  // namespace

}  // namespace nodeprobe
