#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace nodeprobe {

/// A fixture host inside the test process's own private mount namespace.
/// It mounts scratch directories over /etc/systemd/system, /root, /etc/hosts,
/// /etc/resolv.conf and /etc/nsswitch.conf, so tests shape those freely while
/// the real ones stay untouched, and host names resolve only from the private
/// hosts file. Files are always written through the scratch paths.
class PrivateHost {
 public:
  /// Sets everything up; check ready() before use.
  PrivateHost();
  ~PrivateHost();
  PrivateHost(const PrivateHost&) = delete;
  PrivateHost& operator=(const PrivateHost&) = delete;

  /// True when everything was set up. When the machine cannot make the
  /// namespace, skipReason() says why; other set-up failures are test failures.
  bool ready() const { return skipReason_.empty() && !failed_; }
  const std::string& skipReason() const { return skipReason_; }

  /// The scratch directory; the binary runs with it as working directory.
  const std::string& dir() const { return dir_.path(); }
  /// Scratch directories seen as /etc/systemd/system and as /root.
  std::string unitDir() const { return dir() + "/units"; }
  std::string rootDir() const { return dir() + "/root"; }
  /// The directory that PATH names for the binary (fake and linked programs).
  std::string binDir() const { return dir() + "/bin"; }

  /// Adds an entry to the unit directory: a file, or a directory.
  void AddUnit(const std::string& name, const std::string& content = "[Unit]\n");
  void AddUnitDirectory(const std::string& name);
  /// Makes /etc/systemd/system missing (an empty tmpfs over /etc/systemd).
  void RemoveUnitDirectory();

  /// Writes a file under the fixture /root (parents made as needed).
  void WriteRootFile(const std::string& relativePath, const std::string& content);
  /// The scratch path seen as /root/telmora/<serviceName>/runner/config/config.yml.
  std::string RunnerConfigPath(const std::string& serviceName) const;
  /// Writes that runner configuration file (parents made as needed).
  void WriteRunnerConfig(const std::string& serviceName, const std::string& content);

  /// Adds a line "address name" to the private /etc/hosts.
  void AddHost(const std::string& address, const std::string& name);

  /// Writes an executable /bin/sh script `name` into binDir(). PATH holds
  /// only binDir(), so scripts call other programs by absolute path. Replaces
  /// whatever binDir() held under that name, a link to a real program included.
  void AddFakeProgram(const std::string& name, const std::string& scriptBody);
  /// A fake program that prints fixed texts and exits with exitCode.
  void AddFixedProgram(const std::string& name, const std::string& out, const std::string& err, int exitCode);
  /// Links the host's own program `name` into binDir().
  void LinkRealProgram(const std::string& name);
  void LinkRealPrograms(std::initializer_list<const char*> names);

  /// Installs a fake `systemctl status UNIT` that prints the unit's fixture
  /// text and exits with its code; a unit without fixture exits 4 with
  /// "Unit UNIT could not be found." on standard error.
  void FakeSystemctl();
  void SetUnitStatus(const std::string& unit, const std::string& statusText, int exitCode);
  /// What the fake `systemctl show ... UNIT` prints for this unit (exit 0);
  /// a unit without it makes show exit 1, as a failed query.
  void SetUnitProperties(const std::string& unit, const std::string& showText);
  /// The arguments of each `systemctl show` after "show", one call a line.
  std::vector<std::string> SystemctlShowCalls() const;
  /// Makes the fake systemctl wait, for this unit, until a line arrives on the
  /// returned FIFO (see RunOptions::releaseGate).
  std::string GateUnitStatus(const std::string& unit);
  /// What the fake systemctl was given after "status", one call a line in
  /// call order: the unit name, or "--" and the name.
  std::vector<std::string> SystemctlCalls() const;

  /// Adds a unit whose fake `systemctl status` shows it active (running),
  /// exit status 0, or inactive (dead), exit status 3.
  void AddRunningUnit(const std::string& unit);
  void AddStoppedUnit(const std::string& unit);
  /// Status texts of the fake systemctl for a running and a stopped unit.
  static std::string RunningStatus(const std::string& unit);
  static std::string StoppedStatus(const std::string& unit);

  /// The usual host: fake systemctl, a fake df with fixed output, and the
  /// real ls, grep and cat.
  void StandardPrograms();
  /// The fixed output of the fake df that StandardPrograms installs.
  static const char* DiskReport();

  /// Runs the nodeprobe binary with PATH=binDir() plus extraEnvironment
  /// ("NAME=value", replacing entries of the same name) and nothing else of
  /// the test's environment but the sanitizer settings.
  RunOutput Run(const std::vector<std::string>& extraEnvironment = {}, RunOptions options = {}) const;
  /// The same for the nodeprobe-metrics binary, with these arguments (which
  /// replace options.arguments).
  RunOutput RunMetrics(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {},
                       RunOptions options = {}) const;
  /// The same with ShortLimitsBinary(), whose outside commands have short limits.
  RunOutput RunWithShortLimits(const std::vector<std::string>& extraEnvironment = {}, RunOptions options = {}) const;
  /// nodeprobe-metrics built with the same short limits, with these arguments
  /// (which replace options.arguments).
  RunOutput RunMetricsWithShortLimits(const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& extraEnvironment = {},
                                      RunOptions options = {}) const;

 private:
  void Prepare();
  void Fail(const std::string& what);
  void Mount(const char* source, const std::string& target, const char* type, unsigned long flags);
  void WriteFile(const std::string& path, const std::string& content);
  RunOutput RunBinary(const char* path, int fd, const std::vector<std::string>& extraEnvironment,
                      RunOptions options) const;

  TempDir dir_;
  std::string skipReason_;
  bool failed_ = false;
  int binaryFd_ = -1;  // the binary, opened before /root is covered
  int metricsBinaryFd_ = -1;
  int shortLimitsBinaryFd_ = -1;  // likewise
  int metricsShortLimitsBinaryFd_ = -1;
  std::vector<std::string> mounted_;  // in mount order, unmounted in reverse
};

}  // namespace nodeprobe
