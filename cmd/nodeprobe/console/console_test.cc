#include "console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/fd.h"

namespace nodeprobe {

namespace {

// Runs body in a forked child, so that changes to its standard descriptors
// and the console's state stay out of the test process. Returns the child's
// exit code, or 1000 + the signal that ended it.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool IsDevNull(int fd) {
  struct stat got;
  struct stat null;
  return fstat(fd, &got) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(got.st_mode) && got.st_rdev == null.st_rdev;
}

TEST(Console, ReaderGoneEndsOutputWithoutCrash) {
  int code = InChild([] {
    int ends[2];
    if (pipe(ends) != 0) return 10;
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    PrepareStandardStreams();
    if (OutputLost()) return 11;
    if (Print("first\n")) return 12;
    if (!OutputLost()) return 13;
    if (Print("second\n")) return 14;
    return 0;
  });
  EXPECT_EQ(code, 0) << "1000 + n means the child died of signal n";
}

// A message far larger than a pipe, on a non-blocking standard output, must
// arrive whole: the write waits for room instead of giving up.
TEST(Console, NonBlockingOutputGetsWholeMessage) {
  std::string message;
  for (int i = 0; message.size() < 1'000'000; ++i) message += "line " + std::to_string(i) + "\n";
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(writeEnd.get(), STDOUT_FILENO);
    fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    _exit(Print(message) && !OutputLost() ? 0 : 1);
  }
  writeEnd.Reset();
  std::string got;
  char chunk[65536];
  for (ssize_t n; (n = read(readEnd.get(), chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    got.append(chunk, static_cast<size_t>(n));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got.size(), message.size());
  EXPECT_TRUE(got == message);
}

TEST(Console, ClosedStandardDescriptorsAreReopenedOnDevNull) {
  for (std::vector<int> closed : {std::vector<int>{0}, {1}, {2}, {0, 2}, {0, 1, 2}}) {
    SCOPED_TRACE(testing::PrintToString(closed));
    int code = InChild([&closed] {
      for (int fd : closed) close(fd);
      PrepareStandardStreams();
      for (int fd : closed) {
        if (!IsDevNull(fd)) return 20 + fd;
      }
      // What the process opens next can no longer land on 0, 1 or 2.
      int ends[2];
      if (pipe(ends) != 0) return 30;
      return ends[0] > 2 && ends[1] > 2 ? 0 : 31;
    });
    EXPECT_EQ(code, 0);
  }
}

}  // namespace

}  // namespace nodeprobe
