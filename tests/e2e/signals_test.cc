// The real binaries stopped from outside, as a terminal (SIGINT, SIGHUP),
// systemd or timeout (SIGTERM) stop them: the running child's process group
// goes too, nodeprobe-metrics' temporary file goes, and the run ends by the
// same signal; a signal ignored at the start stays ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "binary.h"
#include "child_process.h"
#include "files.h"
#include "private_host_fixture.h"
#include "process_end.h"
#include "wait_until.h"

namespace nodeprobe {

namespace {

using std::chrono::milliseconds;

constexpr char kStrace[] = "/usr/bin/strace";

// The first line of a file, or "" while there is none.
std::string FirstLine(const std::string& path) {
  std::string line;
  std::getline(std::ifstream(path), line);
  return line;
}

// The one child of a process (strace's tracee), or 0 while there is none.
pid_t OnlyChild(pid_t parent) {
  const std::string text =
      FirstLine("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  return text.empty() ? 0 : std::atoi(text.c_str());
}

bool EndedBy(int waitStatus, int signal) { return WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == signal; }

// Fails the test when the process is still there, and then ends it, so that
// a failing run leaves nothing behind.
void ExpectGone(pid_t pid, const char* what) {
  if (ProcessEnds(pid)) return;
  ADD_FAILURE() << what << " lives on";
  kill(pid, SIGKILL);
}

std::string Describe(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) return "signal " + std::to_string(WTERMSIG(waitStatus));
  return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
}

class Signals : public PrivateHostTest {
 protected:
  // A df that starts a child of its own and then waits for it, for ever;
  // both write their process ids once they run.
  void HangingDf() {
    host().AddFakeProgram("df", "/bin/sleep 600 &\necho $! > " + host().dir() + "/sleep.pid\necho $$ > " +
                                    host().dir() + "/df.pid\nwait\n");
  }

  // The command line of a binary run with the fixture's PATH, as
  // PrivateHost::Run gives it, after prefix (a program that execs the rest).
  std::vector<std::string> CommandLine(std::vector<std::string> prefix, const char* binary,
                                       const std::vector<std::string>& arguments = {}) {
    prefix.insert(prefix.end(), {"/usr/bin/env", "-i", "PATH=" + host().binDir()});
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) prefix.push_back(std::string(name) + "=" + value);
    }
    prefix.push_back(binary);
    prefix.insert(prefix.end(), arguments.begin(), arguments.end());
    return prefix;
  }

  // The process ids of the hanging df and its child, once both run.
  std::pair<pid_t, pid_t> WaitForDf() {
    const std::string dfPid = host().dir() + "/df.pid";
    const std::string sleepPid = host().dir() + "/sleep.pid";
    EXPECT_TRUE(
        WaitUntil([&] { return !FirstLine(dfPid).empty() && !FirstLine(sleepPid).empty(); }, milliseconds(10000)));
    return {std::atoi(FirstLine(dfPid).c_str()), std::atoi(FirstLine(sleepPid).c_str())};
  }
};

// For each signal: nodeprobe stopped while df (and df's own child) runs, and
// nodeprobe-metrics stopped while it writes the metrics file, held in its
// sync by strace for a moment.
TEST_F(Signals, EachFatalSignalEndsTheRunCleanly) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    HangingDf();
    const std::string log = host().dir() + "/nodeprobe.log";
    ChildProcess run(CommandLine({}, NodeprobeBinary()), log);
    const auto [df, sleep] = WaitForDf();
    ASSERT_GT(df, 0);
    ASSERT_GT(sleep, 0);
    ASSERT_EQ(kill(run.pid(), signal), 0);
    EXPECT_TRUE(WaitUntil([&] { return !run.Alive(); }, milliseconds(5000)));
    EXPECT_TRUE(EndedBy(run.waitStatus(), signal)) << Describe(run.waitStatus()) << "\n" << FirstLine(log);
    ExpectGone(df, "df");
    ExpectGone(sleep, "df's child");
    std::filesystem::remove(host().dir() + "/df.pid");
    std::filesystem::remove(host().dir() + "/sleep.pid");

    host().AddFixedProgram("df", PrivateHost::DiskReport(), "", 0);
    const std::string textfile = host().dir() + "/textfile";
    std::filesystem::create_directories(textfile);
    WriteFile(textfile + "/nodeprobe.prom", "# the old file\n");
    ChildProcess traced(
        CommandLine({kStrace, "-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=2000000", "--"},
                    NodeprobeMetricsBinary(), {"--textfile-dir", textfile}),
        host().dir() + "/metrics.log");
    auto writing = [&] { return DirectoryEntries(textfile).size() > 1; };
    ASSERT_TRUE(WaitUntil(writing, milliseconds(10000))) << ReadFile(host().dir() + "/metrics.log");
    const pid_t metrics = OnlyChild(traced.pid());
    ASSERT_GT(metrics, 0);
    ASSERT_EQ(kill(metrics, signal), 0);
    EXPECT_TRUE(WaitUntil([&] { return !traced.Alive(); }, milliseconds(10000)));
    // strace ends as its tracee did.
    EXPECT_TRUE(EndedBy(traced.waitStatus(), signal)) << Describe(traced.waitStatus());
    EXPECT_EQ(DirectoryEntries(textfile), std::set<std::string>{"nodeprobe.prom"});
    EXPECT_EQ(ReadFile(textfile + "/nodeprobe.prom"), "# the old file\n");
  }
}

// Started with SIGHUP ignored (nohup), a hang-up changes nothing: the run
// and its child go on, and a SIGTERM still ends them.
TEST_F(Signals, SignalIgnoredAtTheStartStaysIgnored) {
  HangingDf();
  ChildProcess run(CommandLine({"/usr/bin/nohup"}, NodeprobeBinary()), host().dir() + "/nodeprobe.log");
  const auto [df, sleep] = WaitForDf();
  ASSERT_GT(df, 0);
  ASSERT_EQ(kill(run.pid(), SIGHUP), 0);
  EXPECT_FALSE(WaitUntil([&] { return !run.Alive(); }, milliseconds(500))) << Describe(run.waitStatus());
  EXPECT_EQ(kill(df, 0), 0) << "df was stopped";
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_TRUE(WaitUntil([&] { return !run.Alive(); }, milliseconds(5000)));
  EXPECT_TRUE(EndedBy(run.waitStatus(), SIGTERM)) << Describe(run.waitStatus());
  ExpectGone(df, "df");
  ExpectGone(sleep, "df's child");
}

}  // namespace

}  // namespace nodeprobe
