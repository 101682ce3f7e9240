#include "report_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/fd.h"
#include "common/system_error_text.h"
#include "safe_text.h"

namespace nodeprobe::plugin {

namespace {

std::string SizeText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Error Unreadable(const std::string& path, int errnum) {
  return Error::Of("cannot read the report " + path + ": " + SystemErrorText(errnum));
}

}  // namespace

Result<std::string> ReadReportFile(const std::string& rawPath, std::size_t maxBytes) {
  const std::string path = SafeText(rawPath);
  // O_NONBLOCK: a FIFO put in the report's place must not hold the plugin
  // until the daemon kills it; anything but a regular file is refused below.
  Fd file(::open(rawPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) {
    if (errno == ENOENT) return Error::Of("no report at " + path);
    return Unreadable(path, errno);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return Unreadable(path, errno);
  if (!S_ISREG(status.st_mode)) return Error::Of("the report " + path + " is not a regular file");
  const Error tooLarge = Error::Of("the report " + path + " is larger than " + SizeText(maxBytes));
  if (static_cast<unsigned long long>(status.st_size) > maxBytes) return tooLarge;

  // The file may grow while it is read (a writer that does not rename), so
  // the bound holds for the bytes read, not only the size seen.
  std::string text;
  text.resize(maxBytes < static_cast<std::size_t>(status.st_size) + 1 ? maxBytes + 1
                                                                      : static_cast<std::size_t>(status.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      if (text.size() > maxBytes) return tooLarge;
      text.resize(std::min(text.size() * 2, maxBytes + 1));
    }
    ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Unreadable(path, errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > maxBytes) return tooLarge;
  text.resize(filled);
  if (text.empty()) return Error::Of("the report " + path + " is empty");
  return text;
}

}  // namespace nodeprobe::plugin
