#pragma once

// What a run does when it is stopped from outside by SIGINT (Ctrl-C), SIGTERM
// (systemd, timeout) or SIGHUP (a closed terminal or ssh session): the
// children it started live in process groups of their own, which such a
// signal does not reach, and a half-written file must not stay behind.
//
// The children's process groups and the files are registered in fixed tables
// that the handler reads without locks or allocation, so registration is safe
// from any thread, and up to kFatalSignalSlots of each may be registered at
// once. Nothing else is registered: no other work runs on such a signal.

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "common/bounds.h"

namespace nodeprobe {

/// Installs the handler for SIGINT, SIGTERM and SIGHUP, except for a signal
/// that is ignored when this is called (as under nohup, or for SIGINT in a
/// background job), which stays ignored. On such a signal, in the thread that
/// takes it: every registered child process group is killed, every registered
/// file is removed, and the process then ends by the same signal. Call once, early in main.
void InstallFatalSignalHandlers();

/// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread while it lives, so
/// that a step and its registration (a child started, a file created) cannot
/// be cut apart; a signal that arrives meanwhile is taken when it goes.
class FatalSignalsHeld {
 public:
  FatalSignalsHeld();
  ~FatalSignalsHeld();
  FatalSignalsHeld(const FatalSignalsHeld&) = delete;
  FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

 private:
  bool restore_ = false;
  sigset_t saved_;  // the thread's signal mask before
};

/// The process group of a child, killed (SIGKILL) on a fatal signal while it
/// is set. The place in the table is taken when the object is made (ok() is
/// false when none is free) and given back when it goes.
class GroupKilledOnSignal {
 public:
  GroupKilledOnSignal();
  ~GroupKilledOnSignal();
  GroupKilledOnSignal(const GroupKilledOnSignal&) = delete;
  GroupKilledOnSignal& operator=(const GroupKilledOnSignal&) = delete;

  bool ok() const { return slot_ >= 0; }
  /// A child is being started, with the fatal signals held in this thread: a
  /// signal taken by another thread meanwhile waits (up to a second) for Set
  /// or Forget instead of missing the new group.
  void Starting();
  /// The child's process group (its process id).
  void Set(pid_t group);
  /// No group any more. Call before the child is reaped: once it is, its id
  /// may go to another process. When a fatal signal is being handled, this
  /// never returns (the process is ending), so the handler cannot reach a
  /// group that was reaped.
  void Forget();

 private:
  int slot_ = -1;
};

/// A file, by directory descriptor and name, removed on a fatal signal while
/// it is set. The descriptor must stay open until Forget.
class FileRemovedOnSignal {
 public:
  FileRemovedOnSignal();
  ~FileRemovedOnSignal();
  FileRemovedOnSignal(const FileRemovedOnSignal&) = delete;
  FileRemovedOnSignal& operator=(const FileRemovedOnSignal&) = delete;

  bool ok() const { return slot_ >= 0; }
  /// False, and nothing set, when name is empty or longer than a file name can be.
  bool Set(int directory, std::string_view name);
  /// As GroupKilledOnSignal::Forget: never returns while a signal is handled.
  void Forget();

 private:
  int slot_ = -1;
};

}  // namespace nodeprobe
