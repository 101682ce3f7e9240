#include "command/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/fd.h"
#include "console/console.h"
#include "process_end.h"
#include "temp_dir.h"

namespace nodeprobe {

namespace fs = std::filesystem;

namespace {

struct Outcome {
  std::string error;  // empty on success
  std::string out;
  std::string err;
};

Outcome RunAndRead(std::string name, std::vector<std::string> args, BufferPtr input = nullptr,
                   CommandLimits limits = {}) {
  CapturedRun run = RunCaptured(std::move(name), std::move(args), std::move(input), limits);
  return {run.error.ok() ? "" : "failed: " + run.error.text(), run.stdOut->String(), run.stdErr->String()};
}

BufferPtr BufferOf(std::string bytes) {
  auto buffer = std::make_shared<Buffer>();
  buffer->Append(bytes);
  return buffer;
}

std::string Lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
  return text;
}

// Compares big texts without printing megabytes when they differ.
void ExpectSameBytes(const std::string& got, const std::string& want) {
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "content differs";
}

// Every test runs in a scratch directory (cores and marker files land there)
// with SIGPIPE ignored, as the tool itself runs.
class CommandTest : public testing::Test {
 protected:
  void SetUp() override {
    PrepareStandardStreams();
    oldCwd_ = fs::current_path();
    fs::current_path(dir_.path());
    if (const char* path = getenv("PATH")) oldPath_ = path;
  }
  void TearDown() override {
    if (oldPath_) setenv("PATH", oldPath_->c_str(), 1);
    fs::current_path(oldCwd_);
  }
  fs::path WriteProgram(const std::string& name, const std::string& content, fs::perms perms) {
    fs::path path = dir_ / name;
    std::ofstream(path) << content;
    fs::permissions(path, perms);
    return path;
  }

  TempDir dir_;
  fs::path oldCwd_;
  std::optional<std::string> oldPath_;
};

TEST_F(CommandTest, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    const char* wantError;
    const char* wantOut;
    const char* wantErr;
  };
  const Case cases[] = {
      {"exit 0", "", "", ""},
      {"exit 1", "failed: exit status 1", "", ""},
      {"exit 255", "failed: exit status 255", "", ""},
      {"echo out; echo 'bad thing' >&2; exit 3", "failed: exit status 3", "out\n", "bad thing\n"},
      {"echo partial; kill -KILL $$", "failed: signal: killed", "partial\n", ""},
      {"echo oops >&2; kill -TERM $$", "failed: signal: terminated", "", "oops\n"},
      {"ulimit -c 0; kill -SEGV $$", "failed: signal: segmentation fault", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Outcome got = RunAndRead("sh", {"-c", c.script});
    EXPECT_EQ(got.error, c.wantError);
    EXPECT_EQ(got.out, c.wantOut);
    EXPECT_EQ(got.err, c.wantErr);
  }
  // The child's end as a value, for a caller that reads the exit status.
  CapturedRun one = RunCaptured("sh", {"-c", "exit 1"}, nullptr, {});
  ASSERT_TRUE(one.exit);
  EXPECT_EQ(one.exit->kind, ExitResult::Kind::Exited);
  EXPECT_EQ(one.exit->code, 1);
  EXPECT_FALSE(RunCaptured("no-such-program-here", {}, nullptr, {}).exit) << "no child, so no end";
}

TEST_F(CommandTest, ReportsCoreDump) {
  const char* script = "ulimit -c unlimited && kill -SEGV $$";
  // Ask the machine directly, without our spawning, whether it writes a core
  // for a crashing shell at all: core_pattern or limits may rule it out.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) ASSERT_EQ(errno, EINTR);
  if (!WIFSIGNALED(status) || !WCOREDUMP(status)) {
    std::string pattern;
    std::getline(std::ifstream("/proc/sys/kernel/core_pattern"), pattern);
    GTEST_SKIP() << "this machine writes no core for a crashing child (core_pattern \"" << pattern
                 << "\", or the core size limit cannot be raised)";
  }
  EXPECT_EQ(RunAndRead("sh", {"-c", script}).error, "failed: signal: segmentation fault (core dumped)");
}

// Deadlocks here (a stream not drained while another is) end in the test's
// time-out rather than a wrong answer.
TEST_F(CommandTest, CollectsLargeOutputsOnBothStreamsAtOnce) {
  Outcome got = RunAndRead("sh", {"-c", "seq 1 900000 >&2 & seq 900001 1800000; wait"});
  EXPECT_EQ(got.error, "");
  ExpectSameBytes(got.out, Lines(900001, 1800000));
  ExpectSameBytes(got.err, Lines(1, 900000));
}

CommandLimits Limits(std::chrono::milliseconds time, size_t outputBytes = CommandLimits{}.outputBytes) {
  CommandLimits limits;
  limits.time = time;
  limits.outputBytes = outputBytes;
  return limits;
}

// Past the time limit the child and everything in its process group is
// killed, what was collected stays, and the run fails like a killed child.
// A child that must write before the limit gets one that a loaded machine
// meets.
TEST_F(CommandTest, TimeLimitEndsTheWholeGroup) {
  struct Case {
    const char* what;
    const char* script;
    std::chrono::milliseconds limit;
    const char* wantError;
    const char* wantOut;
  };
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  const std::chrono::milliseconds writesFirst(1000);
  const char* killedAfterWriting = "signal: killed (time limit of 1s passed)";
  const Case cases[] = {
      {"never exits", "echo partial; exec sleep 1000", writesFirst, killedAfterWriting, "partial\n"},
      {"closes its outputs and stays", "echo partial; exec >&- 2>&-; exec sleep 1000", writesFirst, killedAfterWriting,
       "partial\n"},
      {"reads a FIFO that nobody writes", "exec cat fifo", std::chrono::milliseconds(300),
       "signal: killed (time limit of 300ms passed)", ""},
      {"exits, a background child keeps the output open", "sleep 1000 & echo $!", writesFirst, killedAfterWriting,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedRun run = RunCaptured("sh", {"-c", c.script}, nullptr, Limits(c.limit));
    EXPECT_EQ(run.error.text(), c.wantError);
    if (c.wantOut != nullptr) {
      EXPECT_EQ(run.stdOut->String(), c.wantOut);
    } else {
      EXPECT_TRUE(ProcessEnds(std::stoi(run.stdOut->String()))) << "the background child lives on";
    }
  }
  // Whole seconds read as such.
  EXPECT_EQ(RunAndRead("sleep", {"1000"}, nullptr, Limits(std::chrono::seconds(1))).error,
            "failed: signal: killed (time limit of 1s passed)");
}

// Each output keeps at most its limit; a child that writes more is stopped
// and the run fails, whatever the child's own end.
TEST_F(CommandTest, OutputLimitStopsTheChild) {
  struct Case {
    const char* script;
    size_t limit;
    const char* wantError;
    size_t wantOut;
    size_t wantErr;
  };
  const Case cases[] = {
      {"exec yes", 100000, "failed: read standard output: more than 100000 bytes", 100000, 0},
      {"echo note >&2; exec yes >&2", size_t{1} << 20, "failed: read standard error: more than 1 MiB", 0,
       size_t{1} << 20},
      // The limit itself is allowed.
      {"head -c 100000 /dev/zero", 100000, "", 100000, 0},
      // Writing more and exiting 0 at once still fails.
      {"head -c 100001 /dev/zero", 100000, "failed: read standard output: more than 100000 bytes", 100000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Outcome got = RunAndRead("sh", {"-c", c.script}, nullptr, Limits(std::chrono::seconds(60), c.limit));
    EXPECT_EQ(got.error, c.wantError);
    EXPECT_EQ(got.out.size(), c.wantOut);
    EXPECT_EQ(got.err.size(), c.wantErr);
  }
  EXPECT_EQ(RunAndRead("sh", {"-c", "exec yes"}, nullptr, Limits(std::chrono::seconds(60), 6)).out, "y\ny\ny\n");
}

TEST_F(CommandTest, FeedsInput) {
  const std::string big = Lines(1, 800000);
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    BufferPtr input;
    std::string wantOut;
  };
  const Case cases[] = {
      {"echoed back while fed", {"cat"}, BufferOf(big), big},
      {"exits without reading", {"sh", "-c", "exit 0"}, BufferOf(big), ""},
      {"reads a little, then exits", {"head", "-c", "6"}, BufferOf(big), "1\n2\n3\n"},
      {"empty buffer ends at once", {"cat"}, BufferOf(""), ""},
      {"no buffer reads /dev/null", {"cat"}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome got = RunAndRead(c.argv[0], {c.argv.begin() + 1, c.argv.end()}, c.input);
    EXPECT_EQ(got.error, "");
    ExpectSameBytes(got.out, c.wantOut);
    EXPECT_EQ(got.err, "");
  }
  // Feeding drains the buffer.
  EXPECT_TRUE(cases[0].input->empty());
}

TEST_F(CommandTest, ChildGetsOnlyItsOwnStateBack) {
  // Give the child something to inherit wrongly: a descriptor without
  // close-on-exec, a blocked signal (SIGPIPE is ignored by the fixture).
  Fd stray(open("/dev/null", O_RDONLY));
  ASSERT_TRUE(stray.valid());
  sigset_t usr1;
  sigset_t old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old), 0);
  setenv("NODEPROBE_TEST_VAR", "inherited value", 1);

  struct Case {
    const char* script;
    const char* wantOut;
    const char* wantErr;
  };
  const Case cases[] = {
      {"ls /proc/$$/fd", "0\n1\n2\n", ""},
      // exec: the shell blocks signals around its own forks, so ask the
      // spawned process itself.
      {"exec grep -E '^Sig(Blk|Ign)' /proc/self/status", "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n", ""},
      // A writer into a pipe whose reader left dies of SIGPIPE: 128 + 13.
      {"(yes; echo $? >&2) | head -c 2", "y\n", "141\n"},
      {"tr '\\0' ' ' < /proc/$$/cmdline", "sh -c tr '\\0' ' ' < /proc/$$/cmdline ", ""},
      {"echo \"$NODEPROBE_TEST_VAR\"; pwd", "inherited value\n", ""},
  };
  std::string cwdLine = dir_.path() + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Outcome got = RunAndRead("sh", {"-c", c.script});
    EXPECT_EQ(got.error, "");
    std::string wantOut = c.wantOut;
    if (std::string_view(c.script).ends_with("pwd")) wantOut += cwdLine;
    EXPECT_EQ(got.out, wantOut);
    EXPECT_EQ(got.err, c.wantErr);
  }
  unsetenv("NODEPROBE_TEST_VAR");
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST_F(CommandTest, StartFailures) {
  fs::path garbage = WriteProgram("garbage", "\x01\x02 not a program\n", fs::perms::owner_all);
  fs::path noExec = WriteProgram("noexec", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  WriteProgram("marker", "#!/bin/sh\n: > ran\n", fs::perms::owner_all);
  struct Case {
    std::string name;
    const char* path;  // PATH while the command is made
    std::string wantError;
  };
  const Case cases[] = {
      {garbage.string(), "/usr/bin:/bin", "failed: fork/exec " + garbage.string() + ": exec format error"},
      {noExec.string(), "/usr/bin:/bin", "failed: fork/exec " + noExec.string() + ": permission denied"},
      {"./no/such", "/usr/bin:/bin", "failed: fork/exec ./no/such: no such file or directory"},
      {"no-such-program", "/usr/bin:/bin", "failed: exec: \"no-such-program\": executable file not found in $PATH"},
      {"marker", ".:/usr/bin:/bin",
       "failed: exec: \"marker\": cannot run executable found relative to current directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("PATH", c.path, 1);
    Outcome got = RunAndRead(c.name, {});
    EXPECT_EQ(got.error, c.wantError);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
  }
  EXPECT_FALSE(fs::exists(dir_ / "ran")) << "a refused program was started";
}

}  // namespace

}  // namespace nodeprobe
