/*
 * Starts test programs as child processes, with stdin from /dev/null and stdout and stderr
 * appended to a log file. ChildProcess keeps the pid, and Alive reaps the child without blocking
 * and stores its wait status. Its destructor sends SIGTERM, polls Alive for up to three seconds,
 * and then kills and reaps. RunToCompletion instead waits for a single child up to a timeout.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wait_until.h"

extern char** environ;

namespace nodeprobe {

namespace {

using std::chrono::milliseconds;

// fork and exec, so that the child can ask to die with the test process first.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& logFile) {
  // The argument array is built before fork, so the child allocates nothing before exec.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  // A failed fork returns -1 here, which started() and RunToCompletion treat as not started.
  if (pid != 0) return pid;
  // Servers must not outlive a test that crashed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int in = open("/dev/null", O_RDONLY);
  int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // A child that cannot set up its descriptors or exec exits with 127, which RunToCompletion
  // reports as 127, not as -1.
  if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
  execve(args[0], args.data(), environ);
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile)
    : pid_(Spawn(argv, logFile)) {}

bool ChildProcess::Alive() {
  if (pid_ <= 0 || reaped_) return false;
  // Once the child is reaped its pid may be reused, so later calls answer from reaped_ and never
  // wait on it again.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGTERM);
  // Alive reaps the child if it exits within three seconds; otherwise it is killed here and reaped
  // with a blocking wait.
  if (!WaitUntil([this] { return !Alive(); }, milliseconds(3000))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int RunToCompletion(const std::vector<std::string>& argv, const std::string& logFile, milliseconds timeout) {
  pid_t pid = Spawn(argv, logFile);
  if (pid <= 0) return -1;
  int status = 0;
  bool exited = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  // A child ended by a signal gives -1, the same as one that overran.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace nodeprobe
