#include "atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "command/fatal_signals.h"
#include "common/bounds.h"
#include "common/fd.h"
#include "common/system_error_text.h"

namespace nodeprobe {

namespace {

Error Failed(const std::string& what, int errnum) { return Error::Of(what + ": " + SystemErrorText(errnum)); }

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomLetters = 6;

// "." + name + "." and six random letters or digits.
std::string TemporaryName(const std::string& name) {
  unsigned char random[kRandomLetters] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Without the kernel's random bytes, the clock still gives different names.
    const auto ticks = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(ticks >> (8 * i));
  }
  std::string text = "." + name + ".";
  for (unsigned char r : random) text += kLetters[r % (sizeof kLetters - 1)];
  return text;
}

// The temporary file, by name in the directory: removed when dropped unless
// it was renamed into place, and on a fatal signal until then.
class TemporaryFile {
 public:
  TemporaryFile(int directory, const std::string& name, FileRemovedOnSignal& onSignal)
      : directory_(directory), onSignal_(onSignal) {
    // A signal between creating and registering would leave the file behind.
    FatalSignalsHeld held;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      name_ = TemporaryName(name);
      fd_ = Fd(openat(directory, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      error_ = errno;
      if (fd_.valid() || error_ != EEXIST) break;
    }
    created_ = fd_.valid();
    if (created_) onSignal_.Set(directory, name_);
  }
  ~TemporaryFile() {
    fd_.Reset();
    FatalSignalsHeld held;
    if (created_ && !renamed_) unlinkat(directory_, name_.c_str(), 0);
    onSignal_.Forget();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool created() const { return created_; }
  int error() const { return error_; }  // why it was not created
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

  // Closes the file; false when close reports an error (a late write-back).
  bool Close() { return close(fd_.Release()) == 0; }
  // Renames the file to name, and from then on leaves it in place; the
  // error number when that fails, else 0.
  int RenameTo(const std::string& name) {
    FatalSignalsHeld held;
    if (renameat(directory_, name_.c_str(), directory_, name.c_str()) != 0) return errno;
    renamed_ = true;
    onSignal_.Forget();
    return 0;
  }

 private:
  int directory_;
  FileRemovedOnSignal& onSignal_;
  std::string name_;
  Fd fd_;
  bool created_ = false;
  bool renamed_ = false;
  int error_ = 0;
};

// Whether entry is a name TemporaryName could have made for name.
bool IsTemporaryName(std::string_view entry, const std::string& name) {
  const std::string prefix = "." + name + ".";
  if (entry.size() != prefix.size() + kRandomLetters || !entry.starts_with(prefix)) return false;
  return entry.substr(prefix.size()).find_first_not_of(kLetters) == std::string_view::npos;
}

// Removes the temporary files for name that a run killed while writing left
// in the directory, once they are older than age: regular files only, each
// looked at and removed through the directory's descriptor, never following
// a link. Best effort: a directory that cannot be read leaves them in place.
void RemoveLeftovers(int directory, const std::string& name, std::chrono::seconds age) {
  // The directory stream gets a descriptor of its own, closed with it; the
  // names are collected first, so that no removal shifts the listing.
  const int listed = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* stream = fdopendir(listed);
  if (stream == nullptr) {
    close(listed);
    return;
  }
  std::vector<std::string> candidates;
  while (const dirent* entry = readdir(stream)) {
    if (IsTemporaryName(entry->d_name, name)) candidates.emplace_back(entry->d_name);
  }
  closedir(stream);
  const auto oldest = std::chrono::system_clock::now() - age;
  for (const std::string& candidate : candidates) {
    struct stat status {};
    if (fstatat(directory, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    if (std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec) < oldest) {
      unlinkat(directory, candidate.c_str(), 0);
    }
  }
}

// The directory itself, never one a symbolic link in its place points to:
// whoever may write the parent could swap the link's target between steps.
Result<Fd> OpenDirectory(const std::string& directory) {
  Fd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.valid()) return dir;
  const int openError = errno;
  struct stat status {};
  if (lstat(directory.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    return Error::Of("refusing the directory " + directory + ": it is a symbolic link");
  }
  return Failed("cannot open the directory " + directory, openError);
}

}  // namespace

Error ReplaceFileAtomically(const std::string& directory, const std::string& name, std::string_view content,
                            mode_t mode, std::chrono::seconds leftoverAge) {
  Result<Fd> dir = OpenDirectory(directory);
  if (!dir.ok()) return dir.error();
  RemoveLeftovers(dir->get(), name, leftoverAge);
  // Every later step goes through the descriptor; paths are for messages.
  FileRemovedOnSignal onSignal;
  if (!onSignal.ok()) return Error::Of("cannot create a file in " + directory + ": too many files watched for signals");
  TemporaryFile temporary(dir->get(), name, onSignal);
  if (!temporary.created()) return Failed("cannot create a file in " + directory, temporary.error());
  const std::string shown = directory + "/" + temporary.name();
  if (fchmod(temporary.fd(), mode) != 0) return Failed("cannot set the mode of " + shown, errno);
  if (!WriteAll(temporary.fd(), content)) return Failed("cannot write " + shown, errno);
  if (fsync(temporary.fd()) != 0) return Failed("cannot sync " + shown, errno);
  if (!temporary.Close()) return Failed("cannot write " + shown, errno);
  if (int e = temporary.RenameTo(name); e != 0) return Failed("cannot replace " + directory + "/" + name, e);
  // The new file is complete and in place; syncing the directory only makes
  // the rename itself survive a crash, so its failure changes nothing here.
  fsync(dir->get());
  return {};
}

bool DirectoryAbsent(const std::string& directory) {
  struct stat status {};
  return lstat(directory.c_str(), &status) != 0 && errno == ENOENT;
}

}  // namespace nodeprobe
