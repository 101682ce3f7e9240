/*
 * Works out, from plain strings, where a runner's network check looks: RunnerName cuts the runner
 * name out of a unit name, and RunnerConfigPath places that name in its configuration path.
 * ServerAddress takes the server address from the collected `url` lines, and StorageProbeAddress
 * turns it into the probed endpoint. PathExists asks stat() whether a path is there.
 */
#include "checks/runner_config.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/system_error_text.h"

namespace nodeprobe {

std::optional<std::string> RunnerName(std::string_view runnerService) {
  size_t begin = runnerService.find("be-");
  size_t end = runnerService.find(".service");
  // A ".service" before the first "be-" gives nothing, even when a later ".service" follows:
  // ".service be-a.service" has end 0 and begin 9.
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    return std::nullopt;
  }
  // For example, "x-be-abc.service" has begin 2 and end 8, which gives substr(2, 6) = "be-abc".
  return std::string(runnerService.substr(begin, end - begin));
}

std::string RunnerConfigPath(std::string_view serviceName) {
  return "/root/telmora/" + std::string(serviceName) + "/runner/config/config.yml";
}

std::optional<std::string> ServerAddress(std::string_view urlLines) {
  size_t urlStart = urlLines.find("http");
  if (urlStart == std::string_view::npos) return std::nullopt;
  return std::string(urlLines.substr(urlStart));
}

std::string StorageProbeAddress(std::string_view buildUrl) {
  std::string address(buildUrl);
  // Only '\n' is removed, so a '\r', a quote or blanks left by ServerAddress stay in the address.
  std::erase(address, '\n');
  return address + "/api/v2/runner/storage/latest?os=linux&arch=amd64";
}

Result<bool> PathExists(const std::string& path) {
  struct stat status {};
  // stat() follows symbolic links, so a link whose target is missing fails here with ENOENT and
  // counts as missing.
  if (stat(path.c_str(), &status) == 0) return true;
  // errno is saved at once, before any later call can overwrite it.
  int errnum = errno;
  // A missing file, directory on the way or link target simply means "no".
  if (errnum == ENOENT) return false;
  // Any other errno, such as ENOTDIR for a file used as a directory or ELOOP for a link loop,
  // becomes an error carrying its text.
  return Error::Of(SystemErrorText(errnum));
}

}  // namespace nodeprobe
