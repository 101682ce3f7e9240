#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace nodeprobe {

/// What a finished (or stopped) program left behind.
struct RunOutput {
  std::string out;  // every byte written to standard output, unchanged
  std::string err;  // every byte written to standard error
  int waitStatus = 0;
  bool timedOut = false;  // killed after the run's bound

  bool exited() const;
  int exitCode() const;  // -1 unless the program exited
  /// "exit status N", "signal N" or "timed out", for test messages.
  std::string Describe() const;
};

/// How the program's standard output is connected.
enum class StdoutMode {
  Captured,  // a pipe read to its end
  Closed,    // descriptor 1 is closed when the program starts
  NoReader,  // a pipe whose read end is closed before the program starts
};

/// Which captured output the child's JOURNAL_STREAM names by device and
/// inode, as systemd names the journal's stream to a service.
enum class JournalStream { None, Stdout, Stderr };

struct RunOptions {
  std::vector<std::string> arguments;    // after argv[0]
  std::vector<std::string> environment;  // the child's whole environment, "NAME=value"
  std::string workingDirectory;          // empty: inherited
  bool closeStdin = false;               // else standard input is /dev/null
  bool closeStderr = false;              // else standard error is captured
  StdoutMode stdoutMode = StdoutMode::Captured;
  /// Captured only: once standard output holds this text, its read end is
  /// closed (the reader goes away) and, when releaseGate names a FIFO, one
  /// line is written to it so that a fake program waiting there goes on.
  std::string hangUpAfter;
  std::string releaseGate;
  /// Bound on the whole run; the program and its process group are killed then.
  std::chrono::seconds limit{120};
  /// When set, an O_PATH descriptor of the program, executed in place of
  /// path (which may since have been hidden by a mount); path stays argv[0].
  int programFd = -1;
  /// When not negative, the program's limit on open descriptors (RLIMIT_NOFILE).
  int openFileLimit = -1;
  /// When not zero, the program's limit on its address space in bytes (RLIMIT_AS).
  unsigned long long addressSpaceLimit = 0;
  /// Not None: JOURNAL_STREAM (replacing any in environment) names that
  /// output's pipe.
  JournalStream journalStream = JournalStream::None;
};

/// Runs the program at path (argv[0] = path, then options.arguments) and waits,
/// within options.limit, until it has exited and its outputs have ended.
RunOutput RunProgram(const std::string& path, const RunOptions& options);

}  // namespace nodeprobe
