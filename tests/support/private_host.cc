/*
 * Builds a throwaway host view for tests inside a private mount namespace: scratch files and
 * directories under dir() are bind-mounted over /etc/systemd/system, /root, /etc/hosts,
 * /etc/resolv.conf and /etc/nsswitch.conf, and a tmpfs covers /etc/systemd. Prepare does the setup
 * and records each problem either as a skip reason or through Fail, and once either is set ready()
 * turns false and later mounts are skipped. Tests then shape units, root files, hosts entries and
 * fake programs in binDir(). The Run methods start the probe binaries through descriptors opened
 * before /root was covered, with PATH set to binDir() alone. The destructor detaches the mounts in
 * reverse order.
 */
#include "private_host.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "binary.h"
#include "mount_namespace.h"

namespace nodeprobe {

namespace {

// Reads errno at the moment of the call, so it has to be built right after the failing call,
// before anything else can change errno.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Single quotes make the shell take a path as one word in the generated scripts.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A runner's configuration file, relative to /root.
std::string RunnerConfigFile(const std::string& serviceName) {
  // RunnerConfigPath puts rootDir() in front of this, so the binary finds the same file under
  // /root.
  return "telmora/" + serviceName + "/runner/config/config.yml";
}

// Scripts run with PATH holding only binDir(), so they need absolute paths. The first executable
// candidate wins, and the directories are tried in the order listed. When none is found, the
// /usr/bin path is returned anyway, so the failure shows up later, when the link is followed or
// the script runs it.
std::string RealProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "/usr/bin/" + name;
}

// Prepare checks that each target exists because a bind mount needs an existing target;
// /etc/systemd is covered by a tmpfs rather than bound.
constexpr const char* kHostPathsReplaced[] = {"/etc/systemd", "/root", "/etc/hosts", "/etc/resolv.conf",
                                              "/etc/nsswitch.conf"};

}  // namespace

// The constructor does not throw on setup problems; Prepare leaves them in skipReason_ or failed_
// for ready() to report.
PrivateHost::PrivateHost() { Prepare(); }

void PrivateHost::Prepare() {
  // An empty string means the namespace was entered; anything else marks the machine as unable to
  // host the test, which is a skip, not a failure.
  skipReason_ = EnterPrivateMountNamespace();
  if (!skipReason_.empty()) return;
  for (const char* path : kHostPathsReplaced) {
    struct stat status {};
    // A missing target is also a skip reason, so a machine without one of these files skips the
    // tests instead of failing them.
    if (stat(path, &status) != 0) {
      skipReason_ = Errno(std::string("this machine has no ") + path + " to mount over");
      return;
    }
  }
  // The binary may live under /root, which the fixture hides: hold it open.
  binaryFd_ = open(NodeprobeBinary(), O_PATH | O_CLOEXEC);
  if (binaryFd_ < 0) return Fail(Errno(std::string("open ") + NodeprobeBinary()));
  metricsBinaryFd_ = open(NodeprobeMetricsBinary(), O_PATH | O_CLOEXEC);
  if (metricsBinaryFd_ < 0) return Fail(Errno(std::string("open ") + NodeprobeMetricsBinary()));
  shortLimitsBinaryFd_ = open(ShortLimitsBinary(), O_PATH | O_CLOEXEC);
  if (shortLimitsBinaryFd_ < 0) return Fail(Errno(std::string("open ") + ShortLimitsBinary()));
  metricsShortLimitsBinaryFd_ = open(MetricsShortLimitsBinary(), O_PATH | O_CLOEXEC);
  if (metricsShortLimitsBinaryFd_ < 0) return Fail(Errno(std::string("open ") + MetricsShortLimitsBinary()));
  // The subdirectories are units (seen as /etc/systemd/system), root (seen as /root), bin (PATH),
  // etc (sources for the three bound files), systemctl (fake systemctl state) and fixed (outputs
  // of fixed programs). This overload without an error_code throws on failure.
  for (const char* sub : {"/units", "/root", "/bin", "/etc", "/systemctl", "/fixed"}) {
    std::filesystem::create_directory(dir() + sub);
  }
  // The files must exist before they can be bind-mounted over their /etc counterparts.
  WriteFile(dir() + "/etc/hosts", "127.0.0.1\tlocalhost\n::1\tlocalhost\n");
  WriteFile(dir() + "/etc/resolv.conf", "nameserver 127.0.0.1\n");
  WriteFile(dir() + "/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n");

  // A tmpfs over /etc/systemd, so the unit directory's mount point is made
  // in memory and never on the real /etc.
  Mount("tmpfs", "/etc/systemd", "tmpfs", 0);
  // If the tmpfs mount failed, the mkdir below would land in the real /etc/systemd, so Prepare
  // stops here.
  if (!ready()) return;
  // This directory exists only inside the tmpfs and serves as the mount point for the unit
  // directory bind.
  if (mkdir("/etc/systemd/system", 0755) != 0) return Fail(Errno("mkdir /etc/systemd/system"));
  // Each bind is recorded in mounted_ after the tmpfs, so the destructor detaches the binds first
  // and the tmpfs last.
  Mount(unitDir().c_str(), "/etc/systemd/system", nullptr, MS_BIND);
  Mount(rootDir().c_str(), "/root", nullptr, MS_BIND);
  Mount((dir() + "/etc/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND);
  Mount((dir() + "/etc/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND);
  Mount((dir() + "/etc/nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND);
}

PrivateHost::~PrivateHost() {
  // Mounts are detached lazily, newest first, and errors are ignored.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  if (binaryFd_ >= 0) close(binaryFd_);
  if (metricsBinaryFd_ >= 0) close(metricsBinaryFd_);
  if (shortLimitsBinaryFd_ >= 0) close(shortLimitsBinaryFd_);
  if (metricsShortLimitsBinaryFd_ >= 0) close(metricsShortLimitsBinaryFd_);
  // dir_ goes after this, once nothing is mounted over its files.
}

// ADD_FAILURE is non-fatal, so setup goes on, but failed_ makes ready() false and turns every
// later Mount into a no-op.
void PrivateHost::Fail(const std::string& what) {
  failed_ = true;
  ADD_FAILURE() << "fixture host: " << what;
}

// Once the host is not ready, nothing more is mounted. This keeps a failed step from being
// followed by mounts that rely on it.
void PrivateHost::Mount(const char* source, const std::string& target, const char* type, unsigned long flags) {
  if (!ready()) return;
  // Passing a filesystem type means tmpfs here, which gets mode 0755; bind mounts take no options.
  const char* options = type != nullptr ? "mode=0755" : nullptr;
  if (mount(source, target.c_str(), type, flags, options) != 0) {
    return Fail(Errno(std::string("mount ") + source + " over " + target));
  }
  // Only mounts that succeeded are recorded, so the destructor never detaches a target this object
  // did not cover.
  mounted_.push_back(target);
}

// The content replaces any existing file. A file that cannot be opened leaves the stream failed,
// so the flush check also catches a failed open.
void PrivateHost::WriteFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  if (!file.flush()) Fail("cannot write " + path);
}

// The unit directory is seen as /etc/systemd/system, so the binary sees the new entry at once.
void PrivateHost::AddUnit(const std::string& name, const std::string& content) {
  WriteFile(unitDir() + "/" + name, content);
}

// An existing directory is not reported as an error here, so repeated calls succeed.
void PrivateHost::AddUnitDirectory(const std::string& name) {
  std::error_code error;
  std::filesystem::create_directory(unitDir() + "/" + name, error);
  if (error) Fail("cannot make " + name + ": " + error.message());
}

// A second tmpfs over /etc/systemd hides the first one and the unit bind on it. Because it is
// recorded last, the destructor detaches it first. Like every Mount, it is a no-op on a host that
// is not ready.
void PrivateHost::RemoveUnitDirectory() { Mount("tmpfs", "/etc/systemd", "tmpfs", 0); }

void PrivateHost::WriteRootFile(const std::string& relativePath, const std::string& content) {
  std::filesystem::path path = std::filesystem::path(rootDir()) / relativePath;
  std::error_code error;
  // Missing parents such as the runner/config directories are made first, so any depth of relative
  // path can be written.
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return Fail("cannot make " + path.parent_path().string() + ": " + error.message());
  WriteFile(path.string(), content);
}

std::string PrivateHost::RunnerConfigPath(const std::string& serviceName) const {
  return rootDir() + "/" + RunnerConfigFile(serviceName);
}

void PrivateHost::WriteRunnerConfig(const std::string& serviceName, const std::string& content) {
  WriteRootFile(RunnerConfigFile(serviceName), content);
}

void PrivateHost::AddHost(const std::string& address, const std::string& name) {
  // Appended in place: the bind mount shows this very file.
  std::ofstream file(dir() + "/etc/hosts", std::ios::binary | std::ios::app);
  // Entries are tab-separated, matching the lines Prepare wrote.
  file << address << '\t' << name << '\n';
  if (!file.flush()) Fail("cannot add to the hosts file");
}

void PrivateHost::AddFakeProgram(const std::string& name, const std::string& scriptBody) {
  std::string path = binDir() + "/" + name;
  // The name may be a link to the host's own program: writing through it
  // would replace that program on the real host.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  // The shebang is prepended, so scriptBody holds only commands.
  WriteFile(path, "#!/bin/sh\n" + scriptBody);
  // Mode 0755 makes the script executable for the binary that runs it.
  if (chmod(path.c_str(), 0755) != 0) Fail(Errno("chmod " + path));
}

void PrivateHost::AddFixedProgram(const std::string& name, const std::string& out, const std::string& err,
                                  int exitCode) {
  // Each output is kept in a file under fixed/. For df with exit code 0, the script becomes "<cat>
  // '<dir>/fixed/df.out'", then "<cat> '<dir>/fixed/df.err' >&2", then "exit 0".
  std::string base = dir() + "/fixed/" + name;
  WriteFile(base + ".out", out);
  WriteFile(base + ".err", err);
  std::string cat = RealProgram("cat");
  AddFakeProgram(name, cat + " " + Quoted(base + ".out") + "\n" + cat + " " + Quoted(base + ".err") + " >&2\nexit " +
                           std::to_string(exitCode) + "\n");
}

void PrivateHost::LinkRealProgram(const std::string& name) {
  std::error_code error;
  // The link points at an absolute host path. create_symlink reports an error when binDir()
  // already holds the name, so it cannot overwrite a fake program.
  std::filesystem::create_symlink(RealProgram(name), binDir() + "/" + name, error);
  if (error) Fail("cannot link " + name + ": " + error.message());
}

void PrivateHost::LinkRealPrograms(std::initializer_list<const char*> names) {
  for (const char* name : names) LinkRealProgram(name);
}

void PrivateHost::FakeSystemctl() {
  // The quoted state directory followed by the double-quoted "$unit.show" joins into a single
  // shell word, so unit names are used as given.
  const std::string state = Quoted(dir() + "/systemctl/");
  // For show, the arguments after show are logged, three more are skipped, and an optional "--" is
  // dropped. All units are then checked for a .show file before anything is printed, so the output
  // is all-or-nothing, and the files are printed with a newline between them. For status, the call
  // is logged before any gate wait, so SystemctlCalls sees a blocked call. The script then waits
  // on a FIFO gate if present, exits 4 without a .rc file, and otherwise prints .out and exits
  // with the code read from .rc. Any other subcommand exits 64.
  AddFakeProgram("systemctl",
                 "if [ \"$1\" = show ]; then\n"
                 "  shift\n"
                 "  printf '%s\\n' \"$*\" >> " +
                     Quoted(dir() + "/systemctl-show-calls") +
                     "\n"
                     "  shift 3\n"
                     "  if [ \"$1\" = -- ]; then shift; fi\n"
                     // One unit without a fixture fails the whole call, as
                     // systemctl does for a name it refuses; otherwise the
                     // units' answers come in order, a blank line between.
                     "  for unit; do\n"
                     "    [ -f " +
                     state +
                     "\"$unit.show\" ] || { echo 'Failed to get properties: no fixture' >&2; exit 1; }\n"
                     "  done\n"
                     "  between=''\n"
                     "  for unit; do\n"
                     "    printf '%s' \"$between\"\n"
                     "    " +
                     RealProgram("cat") + " " + state +
                     "\"$unit.show\"\n"
                     "    between='\n'\n"
                     "  done\n"
                     "  exit 0\n"
                     "fi\n"
                     "[ \"$1\" = status ] || exit 64\n"
                     "shift\n"
                     "printf '%s\\n' \"$*\" >> " +
                     Quoted(dir() + "/systemctl-calls") +
                     "\n"
                     "if [ \"$1\" = -- ]; then shift; fi\n"
                     "f=" +
                     state +
                     "\"$1\"\n"
                     "if [ -p \"$f.gate\" ]; then read -r line < \"$f.gate\"; fi\n"
                     "if [ ! -f \"$f.rc\" ]; then\n"
                     "  printf 'Unit %s could not be found.\\n' \"$1\" >&2\n"
                     "  exit 4\n"
                     "fi\n" +
                     RealProgram("cat") +
                     " \"$f.out\"\n"
                     "read -r rc < \"$f.rc\"\n"
                     "exit \"$rc\"\n");
}

void PrivateHost::SetUnitStatus(const std::string& unit, const std::string& statusText, int exitCode) {
  // The .out text is written before the .rc file, whose presence is what the fake script treats as
  // a known unit.
  WriteFile(dir() + "/systemctl/" + unit + ".out", statusText);
  // The fake script reads this line back with read -r and uses it as its exit status, so exitCode
  // 3 comes out as exit 3.
  WriteFile(dir() + "/systemctl/" + unit + ".rc", std::to_string(exitCode) + "\n");
}

void PrivateHost::SetUnitProperties(const std::string& unit, const std::string& showText) {
  WriteFile(dir() + "/systemctl/" + unit + ".show", showText);
}

// When show was never called the file does not exist, and the result is an empty vector.
std::vector<std::string> PrivateHost::SystemctlShowCalls() const {
  std::ifstream file(dir() + "/systemctl-show-calls");
  std::vector<std::string> calls;
  for (std::string line; std::getline(file, line);) calls.push_back(line);
  return calls;
}

std::string PrivateHost::GateUnitStatus(const std::string& unit) {
  std::string path = dir() + "/systemctl/" + unit + ".gate";
  // The fake script waits only when this path is a FIFO (-p). The path is returned even if mkfifo
  // failed, and that failure is reported through Fail.
  if (mkfifo(path.c_str(), 0600) != 0) Fail(Errno("mkfifo " + path));
  return path;
}

std::vector<std::string> PrivateHost::SystemctlCalls() const {
  std::ifstream file(dir() + "/systemctl-calls");
  std::vector<std::string> calls;
  for (std::string line; std::getline(file, line);) calls.push_back(line);
  return calls;
}

void PrivateHost::AddRunningUnit(const std::string& unit) {
  // The unit file gets the default "[Unit]\n" content, and its status answers with exit 0.
  AddUnit(unit);
  SetUnitStatus(unit, RunningStatus(unit), 0);
}

void PrivateHost::AddStoppedUnit(const std::string& unit) {
  // Same as a running unit, except the status text shows inactive (dead) and the exit status is 3.
  AddUnit(unit);
  SetUnitStatus(unit, StoppedStatus(unit), 3);
}

std::string PrivateHost::RunningStatus(const std::string& unit) {
  // The unit name appears twice: in the header line and in the Loaded path under
  // /etc/systemd/system.
  return "* " + unit +
         " - runner agent\n"
         "     Loaded: loaded (/etc/systemd/system/" +
         unit +
         "; enabled; preset: enabled)\n"
         "     Active: active (running) since Mon 2024-01-01 00:00:00 UTC; 1h ago\n"
         "   Main PID: 4242 (runner)\n";
}

std::string PrivateHost::StoppedStatus(const std::string& unit) {
  return "* " + unit +
         " - runner agent\n"
         "     Loaded: loaded (/etc/systemd/system/" +
         unit +
         "; enabled; preset: enabled)\n"
         "     Active: inactive (dead) since Mon 2024-01-01 00:00:00 UTC; 1h ago\n";
}

// report_lines.h builds the expected disk section from this same text, so changing it changes
// those expectations.
const char* PrivateHost::DiskReport() {
  return "Filesystem      Size  Used Avail Use% Mounted on\n"
         "/dev/vda1        40G   12G   26G  32% /\n"
         "tmpfs           2.0G     0  2.0G   0% /dev/shm\n";
}

void PrivateHost::StandardPrograms() {
  // cat is linked as the real program, while the fake scripts call cat by absolute path through
  // RealProgram, so they never depend on this link.
  FakeSystemctl();
  AddFixedProgram("df", DiskReport(), "", 0);
  LinkRealPrograms({"ls", "grep", "cat"});
}

RunOutput PrivateHost::Run(const std::vector<std::string>& extraEnvironment, RunOptions options) const {
  // The path is passed only to become argv[0]; the program is executed through binaryFd_, which
  // still reaches it while /root is covered.
  return RunBinary(NodeprobeBinary(), binaryFd_, extraEnvironment, std::move(options));
}

RunOutput PrivateHost::RunMetrics(const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& extraEnvironment, RunOptions options) const {
  // The given arguments replace anything the caller put in options.arguments.
  options.arguments = arguments;
  return RunBinary(NodeprobeMetricsBinary(), metricsBinaryFd_, extraEnvironment, std::move(options));
}

RunOutput PrivateHost::RunMetricsWithShortLimits(const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& extraEnvironment,
                                                 RunOptions options) const {
  options.arguments = arguments;
  return RunBinary(MetricsShortLimitsBinary(), metricsShortLimitsBinaryFd_, extraEnvironment, std::move(options));
}

RunOutput PrivateHost::RunWithShortLimits(const std::vector<std::string>& extraEnvironment, RunOptions options) const {
  return RunBinary(ShortLimitsBinary(), shortLimitsBinaryFd_, extraEnvironment, std::move(options));
}

RunOutput PrivateHost::RunBinary(const char* path, int fd, const std::vector<std::string>& extraEnvironment,
                                 RunOptions options) const {
  // Nothing else from the test's environment passes except the four sanitizer variables that are
  // set.
  std::vector<std::string> environment{"PATH=" + binDir()};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  for (const std::string& entry : extraEnvironment) {
    // An extra entry replaces earlier entries of the same name. For example, "PATH=/x" gives the
    // prefix "PATH=", which drops the binDir() entry, and then "PATH=/x" is appended.
    std::string prefix = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.starts_with(prefix); });
    environment.push_back(entry);
  }
  options.environment = std::move(environment);
  // The working directory, environment and program descriptor always come from the host,
  // overriding whatever the caller set in options.
  options.workingDirectory = dir();
  options.programFd = fd;
  return RunProgram(path, options);
}

}  // namespace nodeprobe
