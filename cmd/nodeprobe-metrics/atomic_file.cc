#include "atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "system_error_text.h"
#include "fd.h"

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

// The temporary file: removed when dropped unless it was renamed into place.
class TemporaryFile {
 public:
  // pathTemplate ends in "XXXXXX", which mkostemp makes unique.
  explicit TemporaryFile(std::string pathTemplate) {
    std::vector<char> name(pathTemplate.begin(), pathTemplate.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    created_ = fd_ >= 0;
    path_ = name.data();
  }
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (created_ && !renamed_) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool created() const { return created_; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Closes the file; false when close reports an error (a late write-back).
  bool Close() { return close(std::exchange(fd_, -1)) == 0; }
  void MarkRenamed() { renamed_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool renamed_ = false;
};

}  // namespace

Error ReplaceFileAtomically(const std::string& directory, const std::string& name, std::string_view content,
                            mode_t mode) {
  const std::string target = directory + "/" + name;
  Fd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return Failed("cannot open the directory " + directory, errno);
  TemporaryFile temporary(directory + "/." + name + ".XXXXXX");
  if (!temporary.created()) return Failed("cannot create a file in " + directory, errno);
  if (fchmod(temporary.fd(), mode) != 0) return Failed("cannot set the mode of " + temporary.path(), errno);
  if (!WriteAll(temporary.fd(), content)) return Failed("cannot write " + temporary.path(), errno);
  if (fsync(temporary.fd()) != 0) return Failed("cannot sync " + temporary.path(), errno);
  if (!temporary.Close()) return Failed("cannot write " + temporary.path(), errno);
  if (rename(temporary.path().c_str(), target.c_str()) != 0) {
    return Failed("cannot replace " + target, errno);
  }
  temporary.MarkRenamed();
  // The new file is complete and in place; syncing the directory only makes
  // the rename itself survive a crash, so its failure changes nothing here.
  fsync(dir.get());
  return {};
}

}  // namespace nodeprobe
