#include "command/subprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string_view>

#include "command/exit_result.h"
#include "command/fatal_signals.h"
#include "common/fd.h"
#include "common/system_error_text.h"

extern char** environ;

namespace nodeprobe {

namespace {

Error SystemError(std::string_view op, int errnum) {
  return Error::Of(std::string(op) + ": " + SystemErrorText(errnum));
}

// One standard stream of the child: the descriptor the child gets and, when
// it is a pipe, the end we keep.
struct Stream {
  Fd child;
  Fd parent;
};

Error OpenDevNull(int flags, Stream& stream) {
  int fd;
  do {
    fd = open("/dev/null", flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SystemError("open /dev/null", errno);
  stream.child = Fd(fd);
  return {};
}

Error OpenPipe(bool childReads, Stream& stream) {
  // Close-on-exec on both ends: the child gets its end through dup2 only,
  // so no other child of ours can hold it open and delay end of file.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return SystemError("pipe2", errno);
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  stream.child = childReads ? std::move(readEnd) : std::move(writeEnd);
  stream.parent = childReads ? std::move(writeEnd) : std::move(readEnd);
  // Our end never blocks, so that one loop can serve all three pipes.
  int flags = fcntl(stream.parent.get(), F_GETFL);
  if (flags < 0 || fcntl(stream.parent.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return SystemError("fcntl", errno);
  }
  return {};
}

Error MakeStream(bool piped, bool childReads, Stream& stream) {
  if (piped) return OpenPipe(childReads, stream);
  return OpenDevNull(childReads ? O_RDONLY : O_WRONLY, stream);
}

struct FileActions {
  posix_spawn_file_actions_t value;
  int initError = posix_spawn_file_actions_init(&value);
  ~FileActions() {
    if (initError == 0) posix_spawn_file_actions_destroy(&value);
  }
};

struct SpawnAttributes {
  posix_spawnattr_t value;
  int initError = posix_spawnattr_init(&value);
  ~SpawnAttributes() {
    if (initError == 0) posix_spawnattr_destroy(&value);
  }
};

// The child gets exactly its three streams: everything from 3 up is closed,
// whether or not it was marked close-on-exec.
Error PrepareFileActions(FileActions& actions, const std::array<int, 3>& childFds) {
  if (actions.initError != 0) return SystemError("posix_spawn_file_actions_init", actions.initError);
  for (int target = 0; target < 3; ++target) {
    int rc = posix_spawn_file_actions_adddup2(&actions.value, childFds[target], target);
    if (rc != 0) return SystemError("posix_spawn_file_actions_adddup2", rc);
  }
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
  if (rc != 0) return SystemError("posix_spawn_file_actions_addclosefrom_np", rc);
  return {};
}

// We ignore SIGPIPE ourselves and may block signals; the child starts
// with every disposition at its default and nothing blocked. It leads a
// process group of its own, so that a run over its limits can end whatever
// the child started too.
Error PrepareAttributes(SpawnAttributes& attributes) {
  if (attributes.initError != 0) return SystemError("posix_spawnattr_init", attributes.initError);
  // Every bit set, not sigfillset: that leaves out the two signals the C
  // library keeps for itself, which the spawn helper would then hand to the
  // child as ignored.
  sigset_t all;
  sigset_t none;
  memset(&all, 0xff, sizeof all);
  sigemptyset(&none);
  int rc = posix_spawnattr_setflags(&attributes.value,
                                    POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes.value, 0);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes.value, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes.value, &none);
  if (rc != 0) return SystemError("posix_spawnattr", rc);
  return {};
}

Error Start(const std::string& path, const std::vector<std::string>& argv, const std::array<int, 3>& childFds,
            pid_t& pid) {
  FileActions actions;
  if (Error e = PrepareFileActions(actions, childFds)) return e;
  SpawnAttributes attributes;
  if (Error e = PrepareAttributes(attributes)) return e;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int rc = posix_spawn(&pid, path.c_str(), &actions.value, &attributes.value, args.data(), environ);
  if (rc != 0) return Error::Of("fork/exec " + path + ": " + SystemErrorText(rc));
  return {};
}

// The child's input: what is left of the buffer past `fed`.
struct Feed {
  Fd fd;
  Buffer* buffer = nullptr;
  size_t fed = 0;
};

// One of the child's outputs and the buffer collecting it, up to `limit` bytes.
struct Drain {
  Fd fd;
  Buffer* buffer = nullptr;
  const char* name = "";  // "standard output" or "standard error"
  size_t limit = 0;
  bool overflowed = false;  // the child wrote more than the limit
};

// Writes as much as the pipe takes now; closes it once everything is written
// (the child then sees end of input) or the child has stopped reading.
Error FeedSome(Feed& feed) {
  const std::string& data = feed.buffer->String();
  while (feed.fed < data.size()) {
    ssize_t n = write(feed.fd.get(), data.data() + feed.fed, data.size() - feed.fed);
    if (n >= 0) {
      feed.fed += static_cast<size_t>(n);
      continue;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN) return {};
    feed.fd.Reset();
    // A child may exit or close its input without reading all of it.
    if (e == EPIPE) return {};
    return SystemError("write", e);
  }
  feed.fd.Reset();
  return {};
}

std::string SizeText(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Reads one chunk, so that a busy stream cannot starve the others; closes
// the pipe at end of file, and once the child has written more than the
// limit (the bytes up to it are kept).
Error DrainSome(Drain& drain) {
  char chunk[64 * 1024];
  for (;;) {
    ssize_t n = read(drain.fd.get(), chunk, sizeof chunk);
    if (n > 0) {
      size_t room = drain.limit - std::min(drain.limit, drain.buffer->size());
      size_t got = static_cast<size_t>(n);
      drain.buffer->Append(std::string_view(chunk, std::min(got, room)));
      if (got <= room) return {};
      drain.fd.Reset();
      drain.overflowed = true;
      return Error::Of("read " + std::string(drain.name) + ": more than " + SizeText(drain.limit));
    }
    if (n == 0) {
      drain.fd.Reset();
      return {};
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN) return {};
    drain.fd.Reset();
    return SystemError("read", e);
  }
}

using Clock = std::chrono::steady_clock;

std::string DurationText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

// The child's whole run: its three streams, the descriptor that tells when
// it has exited, and the time by which all of that must be over.
struct Supervision {
  pid_t pid = -1;
  Fd exitWatch;  // readable once the child has exited; see WatchExit
  bool exited = false;
  int checkEvery = 1;  // milliseconds, when there is no exitWatch
  Clock::time_point deadline;
  bool timedOut = false;
  bool killed = false;  // the process group was killed
  Error firstStreamError;

  void Keep(Error e) {
    if (e && !firstStreamError) firstStreamError = std::move(e);
  }
  // Everything the child started stays in its group unless it left on purpose.
  void KillGroup() {
    if (killed) return;
    kill(-pid, SIGKILL);
    killed = true;
  }
  bool Done(const Feed& feed, const Drain& out, const Drain& err) const {
    return exited && !feed.fd.valid() && !out.fd.valid() && !err.fd.valid();
  }
};

int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60 * 60 * 1000));
}

// A descriptor that becomes readable when the child exits. Where the kernel
// (or a tool such as valgrind) offers none, the child is checked on now and
// then instead. (The C library's own pidfd_open wrapper lacks C linkage in
// its header in glibc 2.36.)
void WatchExit(Supervision& run) { run.exitWatch = Fd(static_cast<int>(syscall(SYS_pidfd_open, run.pid, 0))); }

// Whether the child has exited, leaving it to be waited for: until then its
// process id, which is also its group's, cannot go to another process.
bool ExitedNow(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// How long poll may sleep: until the deadline, and with no exit descriptor
// for at most a few milliseconds while the child still runs (from 1 after
// the last stream activity, doubling up to 50).
int PollWait(Supervision& run) {
  int wait = MillisecondsUntil(run.deadline);
  if (run.exited || run.exitWatch.valid()) return wait;
  wait = std::min(wait, run.checkEvery);
  run.checkEvery = std::min(run.checkEvery * 2, 50);
  return wait;
}

// Closing our ends lets the child run into end of file or a broken pipe, and
// lets the run end even if some process outside the group still holds them.
void CloseAll(Feed& feed, Drain& out, Drain& err) {
  feed.fd.Reset();
  out.fd.Reset();
  err.fd.Reset();
}

// Feeds the input and collects both outputs at once until all three pipes
// are closed and the child has exited, or the time is up. A stream failure
// is kept and the others carry on, so the child is never left blocked on a
// pipe nobody serves; an output over its limit stops the child.
void Supervise(Supervision& run, Feed& feed, Drain& out, Drain& err) {
  for (;;) {
    if (!run.exited && !run.exitWatch.valid()) run.exited = ExitedNow(run.pid);
    if (run.Done(feed, out, err)) return;
    if (MillisecondsUntil(run.deadline) == 0) {
      run.timedOut = true;
      run.KillGroup();
      CloseAll(feed, out, err);
      return;
    }
    // poll skips the negative descriptors of closed streams.
    pollfd fds[4] = {{feed.fd.get(), POLLOUT, 0},
                     {out.fd.get(), POLLIN, 0},
                     {err.fd.get(), POLLIN, 0},
                     {run.exited ? -1 : run.exitWatch.get(), POLLIN, 0}};
    int ready = poll(fds, 4, PollWait(run));
    if (ready < 0) {
      int e = errno;
      if (e == EINTR) continue;
      run.KillGroup();
      CloseAll(feed, out, err);
      run.Keep(SystemError("poll", e));
      return;
    }
    if (ready > 0) run.checkEvery = 1;
    // POLLHUP and POLLERR go to the read or write, which reports what happened.
    if (fds[0].revents != 0) run.Keep(FeedSome(feed));
    if (fds[1].revents != 0) run.Keep(DrainSome(out));
    if (fds[2].revents != 0) run.Keep(DrainSome(err));
    if (fds[3].revents != 0) run.exited = true;
    if (out.overflowed || err.overflowed) run.KillGroup();
  }
}

Error WaitFor(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0) {
    int e = errno;
    if (e != EINTR) return SystemError("wait", e);
  }
  return {};
}

Drain MakeDrain(Stream& stream, Buffer* buffer, const char* name, size_t limit) {
  Drain drain;
  drain.fd = std::move(stream.parent);
  drain.buffer = buffer;
  drain.name = name;
  drain.limit = limit;
  return drain;
}

// What the run comes to: our own reason for stopping the child first, then
// how the child ended, which says more than a stream failure it may have
// caused.
Error Verdict(const Supervision& run, const CommandLimits& limits, int status) {
  if (run.timedOut) return Error::Of("signal: killed (time limit of " + DurationText(limits.time) + " passed)");
  ExitResult result = ExitResult::FromWaitStatus(status);
  if (run.killed && run.firstStreamError) return run.firstStreamError;
  if (!result.success()) return Error::Of(result.Describe());
  return run.firstStreamError;
}

}  // namespace

Error SpawnAndCollect(const std::string& path, const std::vector<std::string>& argv, Buffer* in, Buffer* out,
                      Buffer* err, const CommandLimits& limits, std::optional<ExitResult>* ended) {
  Stream input;
  Stream output;
  Stream errors;
  if (Error e = MakeStream(in != nullptr, true, input)) return e;
  if (Error e = MakeStream(out != nullptr, false, output)) return e;
  if (Error e = MakeStream(err != nullptr, false, errors)) return e;

  Supervision run;
  run.deadline = Clock::now() + limits.time;
  // A fatal signal to us kills the child's group too, which lies outside ours.
  GroupKilledOnSignal group;
  if (!group.ok()) return Error::Of("start " + path + ": too many children watched for signals");
  Error startFailure;
  {
    FatalSignalsHeld held;
    group.Starting();
    startFailure = Start(path, argv, {input.child.get(), output.child.get(), errors.child.get()}, run.pid);
    if (startFailure) {
      group.Forget();
    } else {
      group.Set(run.pid);
    }
  }
  if (startFailure) return startFailure;
  // Only the child may hold these ends now, or end of file would never come.
  input.child.Reset();
  output.child.Reset();
  errors.child.Reset();

  Feed feed{std::move(input.parent), in};
  Drain outDrain = MakeDrain(output, out, "standard output", limits.outputBytes);
  Drain errDrain = MakeDrain(errors, err, "standard error", limits.outputBytes);
  WatchExit(run);
  Supervise(run, feed, outDrain, errDrain);
  if (in != nullptr) in->Consume(feed.fed);

  // Forgotten while the child is still unreaped: once reaped, its id (the
  // group's) may go to another process.
  group.Forget();
  int status = 0;
  if (Error e = WaitFor(run.pid, status)) return e;
  if (ended != nullptr) *ended = ExitResult::FromWaitStatus(status);
  return Verdict(run, limits, status);
}

}  // namespace nodeprobe
