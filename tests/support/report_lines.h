#pragma once

#include <string>

#include "private_host.h"

namespace nodeprobe {

// The report's lines as the binary prints them, blanks and spelling included,
// for comparing whole reports of runs on a PrivateHost with StandardPrograms().

inline const std::string kDiskBanner = "[INFO] prepare to check disk \n";
/// The disk section for the fixed df output of StandardPrograms().
inline const std::string kDiskReport = std::string("check disk output \n") + PrivateHost::DiskReport() + " \n";
inline const std::string kRunnerBanner = "[INFO] prepare to check runner status \n";
/// Everything before the first runner line.
inline const std::string kHead = kDiskBanner + kDiskReport + kRunnerBanner;
inline const std::string kClosing = "Check runner service status finished. \n";
/// What the probe appends to a runner's server address.
inline const std::string kProbePath = "/api/v2/runner/storage/latest?os=linux&arch=amd64";

inline std::string Active(const std::string& unit) {
  return "RunnerService: " + unit + "  status is active running \n";
}

inline std::string NotRunning(const std::string& unit) {
  return "RunnerService: " + unit + "  status is not running , please exeute 'systemctl restart " + unit +
         " ' to restart runner service \n";
}

/// The hint line for a server that could not be reached, naming the address
/// to try by hand (the probe path included).
inline std::string NetworkHint(const std::string& checkUrl) {
  return "The network is not ok,please execute 'curl " + checkUrl + "' to check it \n";
}

}  // namespace nodeprobe
