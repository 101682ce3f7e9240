/*
 * Starts a program in a forked child that has its own process group, gets stdin from /dev/null and
 * sends stdout and stderr to pipes, with a given environment, working directory and optional
 * resource limits. The parent then gathers both streams until they close and the child exits, or
 * until the deadline passes. ChildSetup is filled before fork, so the child only rearranges
 * descriptors, sets limits and execs. A pidfd reports the child's exit; on time-out the group is
 * killed. hangUpAfter closes stdout early and can release a fake program waiting on a FIFO.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/fd.h"

namespace nodeprobe {

namespace {

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  // O_CLOEXEC keeps stray pipe ends out of the executed program; dup2 clears the flag on the
  // copies placed at descriptors 1 and 2.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
  return true;
}

// The pointers point into the strings themselves, so the strings must outlive the exec and stay
// unchanged; the trailing nullptr ends the list, as execve requires.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Everything the child needs, prepared before fork so that the child only
// makes async-signal-safe calls.
struct ChildSetup {
  int devNull = -1;
  int outWrite = -1;  // -1: descriptor 1 closed
  int errWrite = -1;  // -1: descriptor 2 closed
  const char* workingDirectory = nullptr;
  const char* path = nullptr;
  int programFd = -1;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int openFileLimit = -1;
  unsigned long long addressSpaceLimit = 0;
};

[[noreturn]] void RunChild(const ChildSetup& s) {
  // kill(-pid) on time-out reaches only what is in this group, including programs the child
  // started.
  setpgid(0, 0);  // so that a time-out can end the whole group
  if (s.devNull >= 0)
    dup2(s.devNull, 0);
  else
    close(0);
  if (s.outWrite >= 0)
    dup2(s.outWrite, 1);
  else
    close(1);
  if (s.errWrite >= 0)
    dup2(s.errWrite, 2);
  else
    close(2);
  // The program descriptor is kept open across the two ranges. With programFd 5, the first call
  // closes 3 and 4, and the second closes 6 and everything above.
  if (s.programFd > 3) close_range(3, static_cast<unsigned>(s.programFd) - 1, 0);
  // Without a program descriptor (or one below 3), everything from 3 upward is closed.
  close_range(static_cast<unsigned>(s.programFd >= 3 ? s.programFd + 1 : 3), ~0U, 0);
  // Failures before exec end the child with 126; a failed exec ends it with 127. The caller sees
  // these as exit statuses.
  if (s.workingDirectory != nullptr && chdir(s.workingDirectory) != 0) _exit(126);
  if (s.openFileLimit >= 0) {
    rlimit limit{static_cast<rlim_t>(s.openFileLimit), static_cast<rlim_t>(s.openFileLimit)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
  }
  if (s.addressSpaceLimit != 0) {
    rlimit limit{static_cast<rlim_t>(s.addressSpaceLimit), static_cast<rlim_t>(s.addressSpaceLimit)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
  }
  // The program descriptor is close-on-exec, so the program never sees it.
  if (s.programFd >= 0) {
    // AT_EMPTY_PATH runs the file behind the descriptor itself, so the run works even when the
    // path is hidden under a mount.
    execveat(s.programFd, "", s.argv, s.envp, AT_EMPTY_PATH);
  } else {
    execve(s.path, s.argv, s.envp);
  }
  _exit(127);
}

// Appends what is readable on fd to sink; false at end of stream or error.
bool Drain(int fd, std::string& sink) {
  // The 64 KiB buffer is only the size of one read; the loop in RunProgram calls Drain again on
  // each readiness until end of stream.
  char chunk[65536];
  ssize_t n;
  do {
    // A read interrupted by a signal is retried, so only a real error or end of stream returns
    // false.
    n = read(fd, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  sink.append(chunk, static_cast<size_t>(n));
  return true;
}

// "JOURNAL_STREAM=DEV:INODE" for the stream fd, as systemd sets it.
std::string JournalStreamEntry(int fd) {
  struct stat status {};
  // If fstat fails, the variable is still set, but with an empty value.
  if (fstat(fd, &status) != 0) return "JOURNAL_STREAM=";
  return "JOURNAL_STREAM=" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// The result is -1 when the pidfd cannot be made, and the wait loop then ends once both pipes
// close.
int PidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

// A timed-out run never counts as exited, even though the status of the killed child is collected.
bool RunOutput::exited() const { return !timedOut && WIFEXITED(waitStatus); }

// Yields -1 for a time-out or a signal, so a test comparing with 0 fails in those cases.
int RunOutput::exitCode() const { return exited() ? WEXITSTATUS(waitStatus) : -1; }

std::string RunOutput::Describe() const {
  if (timedOut) return "timed out";
  if (WIFEXITED(waitStatus)) return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) return "signal " + std::to_string(WTERMSIG(waitStatus));
  return "wait status " + std::to_string(waitStatus);
}

RunOutput RunProgram(const std::string& path, const RunOptions& options) {
  RunOutput result;
  Fd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd outRead, outWrite, errRead, errWrite;
  // When a pipe cannot be made, a default RunOutput is returned without starting anything.
  if (options.stdoutMode != StdoutMode::Closed && !MakePipe(outRead, outWrite)) return result;
  // No reader at all from the start: every write of the child fails.
  if (options.stdoutMode == StdoutMode::NoReader) outRead.Reset();
  if (!options.closeStderr && !MakePipe(errRead, errWrite)) return result;

  std::vector<std::string> argvStrings{path};
  argvStrings.insert(argvStrings.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> envStrings = options.environment;
  if (options.journalStream != JournalStream::None) {
    // The computed value replaces any JOURNAL_STREAM the caller passed.
    std::erase_if(envStrings, [](const std::string& e) { return e.starts_with("JOURNAL_STREAM="); });
    envStrings.push_back(
        JournalStreamEntry(options.journalStream == JournalStream::Stdout ? outWrite.get() : errWrite.get()));
  }
  std::vector<char*> argv = PointersTo(argvStrings);
  std::vector<char*> envp = PointersTo(envStrings);
  ChildSetup setup{options.closeStdin ? -1 : devNull.get(),
                   outWrite.get(),
                   errWrite.get(),
                   options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(),
                   path.c_str(),
                   options.programFd,
                   argv.data(),
                   envp.data(),
                   options.openFileLimit,
                   options.addressSpaceLimit};

  // The deadline is taken before fork, so the limit covers process start-up as well.
  auto deadline = std::chrono::steady_clock::now() + options.limit;
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) RunChild(setup);
  // The parent drops its write ends so that end of stream arrives once the child and its
  // descendants close theirs; otherwise the reads would never end.
  outWrite.Reset();
  errWrite.Reset();
  Fd exitWatch(PidFd(pid));
  Fd gate;
  bool childExited = false;

  // The loop runs until both pipes are closed and the exit is seen. A descendant that keeps a pipe
  // open therefore holds the loop until the deadline.
  while (outRead.valid() || errRead.valid() || (!childExited && exitWatch.valid())) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      // The group is killed, and also the child directly, in case it has not yet moved into its
      // own group.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    pollfd fds[3] = {
        {outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}, {childExited ? -1 : exitWatch.get(), POLLIN, 0}};
    int ready = poll(fds, 3, static_cast<int>(remaining.count()));
    if (ready < 0 && errno != EINTR) break;
    // A poll that timed out or was interrupted loops back, so the deadline check runs again.
    if (ready <= 0) continue;
    // Any revents, including POLLHUP, leads to a read; end of stream or an error closes that pipe.
    if (fds[0].revents != 0 && !Drain(outRead.get(), result.out)) outRead.Reset();
    if (fds[1].revents != 0 && !Drain(errRead.get(), result.err)) errRead.Reset();
    if (fds[2].revents != 0) childExited = true;
    if (outRead.valid() && !options.hangUpAfter.empty() && result.out.find(options.hangUpAfter) != std::string::npos) {
      // Closing the read end early means the child's later writes to stdout fail.
      outRead.Reset();
      if (!options.releaseGate.empty()) {
        // Kept open until the run ends, so the line stays in the FIFO until
        // the waiting program has read it.
        gate = Fd(open(options.releaseGate.c_str(), O_RDWR | O_CLOEXEC));
        // O_RDWR opens the FIFO without waiting for a reader. The fake systemctl's read -r then
        // takes this line and continues.
        if (gate.valid() && write(gate.get(), "\n", 1) != 1) gate.Reset();
      }
    }
  }
  // This always reaps the child, including a killed one, so no zombie is left behind; calls
  // interrupted by a signal are retried.
  while (waitpid(pid, &result.waitStatus, 0) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace nodeprobe
