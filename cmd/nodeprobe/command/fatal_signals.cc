#include "command/fatal_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace nodeprobe {

namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A table entry's life: free, taken by an owner but empty, being filled (a
// child being started), or set and to be acted on.
enum State : int { kFree, kTaken, kStarting, kSet };

struct GroupEntry {
  std::atomic<int> state{kFree};
  std::atomic<pid_t> group{0};
};

struct FileEntry {
  std::atomic<int> state{kFree};
  int directory = -1;
  char name[NAME_MAX + 1] = {};
};

GroupEntry groups[kFatalSignalSlots];
FileEntry files[kFatalSignalSlots];

// Set once by the first handler; from then on the process is ending.
std::atomic<bool> ending{false};

template <typename Entry>
int Take(Entry (&table)[kFatalSignalSlots]) {
  for (size_t i = 0; i < kFatalSignalSlots; ++i) {
    int expected = kFree;
    if (table[i].state.compare_exchange_strong(expected, kTaken)) return static_cast<int>(i);
  }
  return -1;
}

[[noreturn]] void WaitForTheEnd() {
  for (;;) pause();
}

// Clears an entry; when a handler may be reading it, waits for the process
// to end instead of letting the caller go on to reap, close or free.
void Clear(std::atomic<int>& state) {
  state.store(kTaken);
  if (ending.load()) WaitForTheEnd();
}

void SleepMilliseconds(long ms) {
  timespec pause{0, ms * 1000 * 1000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

void KillGroups() {
  for (GroupEntry& entry : groups) {
    // Another thread starting a child holds the signals, so this handler
    // runs elsewhere and the group is set soon.
    constexpr long kStep = 5;
    for (long waited = 0; entry.state.load() == kStarting && waited < kStartingChildWait.count(); waited += kStep) {
      SleepMilliseconds(kStep);
    }
    if (entry.state.load() == kSet) kill(-entry.group.load(), SIGKILL);
  }
}

void RemoveFiles() {
  for (FileEntry& entry : files) {
    if (entry.state.load() == kSet) unlinkat(entry.directory, entry.name, 0);
  }
}

[[noreturn]] void EndBy(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // Pending while the handler runs; taken, with its default action, once unblocked.
  raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + signal);
}

void OnFatalSignal(int signal) {
  // A second signal on another thread leaves the ending to the first.
  if (ending.exchange(true)) WaitForTheEnd();
  KillGroups();
  RemoveFiles();
  EndBy(signal);
}

sigset_t FatalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kFatalSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void InstallFatalSignalHandlers() {
  for (int signal : kFatalSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = OnFatalSignal;
    // The others wait while one is handled; the handler never returns.
    handler.sa_mask = FatalSet();
    sigaction(signal, &handler, nullptr);
  }
}

FatalSignalsHeld::FatalSignalsHeld() {
  const sigset_t fatal = FatalSet();
  restore_ = pthread_sigmask(SIG_BLOCK, &fatal, &saved_) == 0;
}

FatalSignalsHeld::~FatalSignalsHeld() {
  if (restore_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

GroupKilledOnSignal::GroupKilledOnSignal() : slot_(Take(groups)) {}

GroupKilledOnSignal::~GroupKilledOnSignal() {
  if (!ok()) return;
  Forget();
  groups[slot_].state.store(kFree);
}

void GroupKilledOnSignal::Starting() {
  if (ok()) groups[slot_].state.store(kStarting);
}

void GroupKilledOnSignal::Set(pid_t group) {
  if (!ok()) return;
  groups[slot_].group.store(group);
  groups[slot_].state.store(kSet);
}

void GroupKilledOnSignal::Forget() {
  if (ok()) Clear(groups[slot_].state);
}

FileRemovedOnSignal::FileRemovedOnSignal() : slot_(Take(files)) {}

FileRemovedOnSignal::~FileRemovedOnSignal() {
  if (!ok()) return;
  Forget();
  files[slot_].state.store(kFree);
}

bool FileRemovedOnSignal::Set(int directory, std::string_view name) {
  if (!ok() || name.empty() || name.size() > NAME_MAX) return false;
  FileEntry& entry = files[slot_];
  Clear(entry.state);
  entry.directory = directory;
  std::memcpy(entry.name, name.data(), name.size());
  entry.name[name.size()] = '\0';
  entry.state.store(kSet);
  return true;
}

void FileRemovedOnSignal::Forget() {
  if (ok()) Clear(files[slot_].state);
}

}  // namespace nodeprobe
