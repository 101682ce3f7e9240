#include "subprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

#include "exit_result.h"
#include "fd.h"
#include "system_error_text.h"

extern char** environ;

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
// with every disposition at its default and nothing blocked.
Error PrepareAttributes(SpawnAttributes& attributes) {
  if (attributes.initError != 0) return SystemError("posix_spawnattr_init", attributes.initError);
  // Every bit set, not sigfillset: that leaves out the two signals the C
  // library keeps for itself, which the spawn helper would then hand to the
  // child as ignored.
  sigset_t all;
  sigset_t none;
  memset(&all, 0xff, sizeof all);
  sigemptyset(&none);
  int rc = posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes.value, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes.value, &none);
  if (rc != 0) return SystemError("posix_spawnattr", rc);
  return {};
}

Error Start(const std::string& path, const std::vector<std::string>& argv,
            const std::array<int, 3>& childFds, pid_t& pid) {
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

// One of the child's outputs and the buffer collecting it.
struct Drain {
  Fd fd;
  Buffer* buffer = nullptr;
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

// Reads one chunk, so that a busy stream cannot starve the others; closes
// the pipe at end of file.
Error DrainSome(Drain& drain) {
  char chunk[64 * 1024];
  for (;;) {
    ssize_t n = read(drain.fd.get(), chunk, sizeof chunk);
    if (n > 0) {
      drain.buffer->Append(std::string_view(chunk, static_cast<size_t>(n)));
      return {};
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

// Feeds the input and collects both outputs at once until all three pipes
// are closed. Returns the first stream failure; the others carry on, so the
// child is never left blocked on a pipe nobody serves.
Error PumpStreams(Feed& feed, Drain& out, Drain& err) {
  Error first;
  auto keep = [&first](Error e) {
    if (e && !first) first = std::move(e);
  };
  while (feed.fd.valid() || out.fd.valid() || err.fd.valid()) {
    // poll skips the negative descriptors of closed streams.
    pollfd fds[3] = {{feed.fd.get(), POLLOUT, 0}, {out.fd.get(), POLLIN, 0}, {err.fd.get(), POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      int e = errno;
      if (e == EINTR) continue;
      // Closing our ends lets the child run into end of file or a broken pipe.
      feed.fd.Reset();
      out.fd.Reset();
      err.fd.Reset();
      keep(SystemError("poll", e));
      break;
    }
    // POLLHUP and POLLERR go to the read or write, which reports what happened.
    if (fds[0].revents != 0) keep(FeedSome(feed));
    if (fds[1].revents != 0) keep(DrainSome(out));
    if (fds[2].revents != 0) keep(DrainSome(err));
  }
  return first;
}

Error WaitFor(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0) {
    int e = errno;
    if (e != EINTR) return SystemError("wait", e);
  }
  return {};
}

}  // namespace

Error SpawnAndCollect(const std::string& path, const std::vector<std::string>& argv, Buffer* in,
                      Buffer* out, Buffer* err) {
  Stream input;
  Stream output;
  Stream errors;
  if (Error e = MakeStream(in != nullptr, true, input)) return e;
  if (Error e = MakeStream(out != nullptr, false, output)) return e;
  if (Error e = MakeStream(err != nullptr, false, errors)) return e;

  pid_t pid = -1;
  if (Error e = Start(path, argv, {input.child.get(), output.child.get(), errors.child.get()}, pid)) {
    return e;
  }
  // Only the child may hold these ends now, or end of file would never come.
  input.child.Reset();
  output.child.Reset();
  errors.child.Reset();

  Feed feed{std::move(input.parent), in};
  Drain outDrain{std::move(output.parent), out};
  Drain errDrain{std::move(errors.parent), err};
  Error streamError = PumpStreams(feed, outDrain, errDrain);
  if (in != nullptr) in->Consume(feed.fed);

  int status = 0;
  if (Error e = WaitFor(pid, status)) return e;
  ExitResult result = ExitResult::FromWaitStatus(status);
  // How the child ended says more than a stream failure it may have caused.
  if (!result.success()) return Error::Of(result.Describe());
  return streamError;
}
