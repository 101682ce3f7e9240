// The real binary on report files: its exit status and every byte it
// prints, for a host of each state and for what keeps it from checking.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "binary.h"
#include "fd.h"
#include "files.h"
#include "mount_namespace.h"
#include "report_schema.h"
#include "run_program.h"
#include "temp_dir.h"

namespace nodeprobe {
namespace {

using nlohmann::json;
using namespace std::chrono;

// A time `offset` from now, as the report writes it.
std::string At(seconds offset) {
  const time_t when = system_clock::to_time_t(system_clock::now() + offset);
  tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

json Report(json units, json disk = {{"ok", true}}) {
  return {{"schema_version", 1},
          {"version", "0.1.0"},
          {"host", "runner-07"},
          {"started_at", At(-seconds(31))},
          {"ended_at", At(-seconds(30))},
          {"duration_seconds", 0.8},
          {"exit_status", disk["ok"] ? 0 : 1},
          {"disk", disk},
          {"listing", {{"ok", true}}},
          {"units", units}};
}

json Runner(std::string unit, json probe) {
  return {{"unit", unit},
          {"status", "running"},
          {"state", "running"},
          {"restarts", 0},
          {"active_since", At(-hours(48))},
          {"configured", true},
          {"probe", probe}};
}

json Probe(std::string server, bool reachable, int status = 0) {
  json probe = {{"server", server},         {"address", server + "/api/v2/runner"},
                {"reachable", reachable},   {"requests", 1},
                {"duration_seconds", 0.02}, {"phase_seconds", {{"connect", 0.001}}}};
  if (reachable) {
    probe["http_status"] = status;
    probe["http_version"] = 1.1;
  } else {
    probe["reason"] = "connect";
    probe["detail"] = "refused";
  }
  return probe;
}

json Stopped(std::string unit) {
  return {{"unit", unit}, {"status", "not-running"}, {"state", "inactive"}, {"restarts", 0}};
}

// The report's age moves with the clock; the rest of the output does not.
std::string WithoutAge(const std::string& output) {
  return std::regex_replace(output, std::regex("report_age=[0-9]+"), "report_age=N");
}

class PluginBinary : public ::testing::Test {
 protected:
  RunOutput Run(std::vector<std::string> arguments) {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    options.limit = std::chrono::seconds(30);
    return RunProgram(CheckNodeprobeBinary(), options);
  }

  std::string Write(const std::string& name, const json& report) {
    WriteFile(dir_.File(name), report.dump(2));
    written_.push_back(dir_.File(name));
    return dir_.File(name);
  }

  // Every report written here is one that nodeprobe-metrics could write.
  void TearDown() override {
    for (const std::string& path : written_) EXPECT_EQ(ReportSchemaProblems(path), "") << path;
  }

  TempDir dir_;
  std::vector<std::string> written_;
};

TEST_F(PluginBinary, PrintsTheStateOfEachHostAndExitsWithIt) {
  const std::string ok = Write("ok.json", Report({Runner("runner-be-a.service", Probe("http://ci:8080", true, 200))}));
  const std::string warning =
      Write("warning.json", Report({Runner("runner-be-a.service", Probe("http://ci:8080", true, 502))}));
  const std::string critical =
      Write("critical.json", Report({Runner("runner-be-a.service", Probe("https://ci.example.net:443", false)),
                                     Stopped("runner-be-x.service")}));
  const std::string unknown = Write("unknown.json", Report(json::array(), {{"ok", false}, {"error", "exit status 1"}}));
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string output;
  } cases[] = {
      {{"--report", ok},
       0,
       "NODEPROBE OK - 1 runner: 1 running, 1 server reachable | runners=1;;;0 runners_running=1;;;0 "
       "runners_exited=0;;;0 runners_activating=0;;;0 runners_deactivating=0;;;0 runners_reloading=0;;;0 "
       "runners_inactive=0;;0;0 runners_failed=0;;0;0 runners_masked=0;;;0 runners_not_found=0;;;0 "
       "servers_unreachable=0;;0;0 report_age=Ns;;;0\n"
       "[OK] runner-be-a.service: running, server http://ci:8080 answered 200\n"},
      {{"--report", warning},
       1,
       "NODEPROBE WARNING - 1 server answering 500 or above (http://ci:8080 answered 502) | runners=1;;;0 "
       "runners_running=1;;;0 runners_exited=0;;;0 runners_activating=0;;;0 runners_deactivating=0;;;0 "
       "runners_reloading=0;;;0 runners_inactive=0;;0;0 runners_failed=0;;0;0 runners_masked=0;;;0 "
       "runners_not_found=0;;;0 servers_unreachable=0;;0;0 report_age=Ns;;;0\n"
       "[WARNING] runner-be-a.service: running, server http://ci:8080 answered 502\n"},
      {{"--report", critical, "--format", "checkmk"},
       2,
       "2 \"nodeprobe\" runners=2|runners_running=1|runners_exited=0|runners_activating=0|runners_deactivating=0|"
       "runners_reloading=0|runners_inactive=1|runners_failed=0|runners_masked=0|runners_not_found=0|"
       "servers_unreachable=1|report_age=N 1 of 2 runners down (runner-be-x.service), 1 server unreachable "
       "(https://ci.example.net:443)\n"
       "2 \"nodeprobe runner-be-a.service\" restarts=0 running, server https://ci.example.net:443 unreachable "
       "(connect: refused)\n"
       "2 \"nodeprobe runner-be-x.service\" restarts=0 inactive, restart with systemctl restart runner-be-x.service\n"},
      {{"--report", unknown},
       3,
       "NODEPROBE UNKNOWN - disk report failed (exit status 1) | runners=0;;;0 runners_running=0;;;0 "
       "runners_exited=0;;;0 runners_activating=0;;;0 runners_deactivating=0;;;0 runners_reloading=0;;;0 "
       "runners_inactive=0;;0;0 runners_failed=0;;0;0 runners_masked=0;;;0 runners_not_found=0;;;0 "
       "servers_unreachable=0;;0;0 report_age=Ns;;;0\n"
       "[UNKNOWN] disk report: exit status 1\n"},
      {{"--report", ok, "--max-age", "10"},
       3,
       "NODEPROBE UNKNOWN - the report " + ok +
           " is N s old, older than --max-age 10: nodeprobe-metrics.timer may have stopped | report_age=Ns;;;0\n"},
      {{"--report", dir_.File("none.json")}, 3, "NODEPROBE UNKNOWN - no report at " + dir_.File("none.json") + "\n"},
      {{"--max-age"}, 3, "NODEPROBE UNKNOWN - --max-age needs a value (see --help)\n"},
      {{"--report", critical, "-w", "0", "--critical=1", "--exclude", "*-a.service", "--min-runners", "1", "-t", "5"},
       2,
       "NODEPROBE CRITICAL - 0 of 1 runner running (fewer than --min-runners 1), 1 of 1 runner down "
       "(runner-be-x.service) | runners=1;;;0 runners_running=0;;1:;0 "
       "runners_exited=0;;;0 runners_activating=0;;;0 runners_deactivating=0;;;0 runners_reloading=0;;;0 "
       "runners_inactive=1;0;1;0 runners_failed=0;0;1;0 runners_masked=0;;;0 runners_not_found=0;;;0 "
       "servers_unreachable=0;0;1;0 report_age=Ns;;;0\n"
       "[WARNING] runner-be-x.service: inactive; restart with systemctl restart runner-be-x.service\n"},
      {{"--report", fifo, "-t", "1"}, 3, "NODEPROBE UNKNOWN - the report " + fifo + " is not a regular file\n"},
      {{"-c", "~"},
       3,
       "NODEPROBE UNKNOWN - --critical needs RANGE or RANGE,RANGE (the runners down, the servers unreachable), each "
       "of whole numbers, its start not above its end (see --help)\n"},
  };
  for (const auto& c : cases) {
    RunOutput run = Run(c.arguments);
    EXPECT_EQ(run.exitCode(), c.status) << c.arguments[1] << ": " << run.Describe();
    // The age has grown past 30 seconds by when the binary runs, by as much
    // as the runs before it took on a busy machine.
    EXPECT_EQ(std::regex_replace(WithoutAge(run.out), std::regex("is [0-9]+ s old"), "is N s old"), c.output);
    EXPECT_EQ(run.err, "");
  }
}

// A report on a file system that never answers: a FUSE mount whose server
// never replies, not even to the kernel's first request, so the open waits
// in the kernel for a fatal signal only. The plugin still ends within
// --timeout, UNKNOWN, saying why.
TEST_F(PluginBinary, EndsUnknownWhenTheReportsFileSystemDoesNotAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  if (const std::string& why = EnterPrivateMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  Fd fuse(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!fuse.valid()) GTEST_SKIP() << "cannot open /dev/fuse: " << std::strerror(errno);
  const std::string mountPoint = dir_.File("hung");
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
  const std::string data = "fd=" + std::to_string(fuse.get()) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("nodeprobe-test", mountPoint.c_str(), "fuse", MS_NOSUID | MS_NODEV, data.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a FUSE file system: " << std::strerror(errno);
  }
  RunOutput run = Run({"--report", mountPoint + "/report.json", "-t", "1"});
  // Closing the device ends the connection, and every request waiting on it.
  fuse.Reset();
  EXPECT_EQ(::umount2(mountPoint.c_str(), MNT_DETACH), 0) << std::strerror(errno);
  EXPECT_EQ(run.exitCode(), 3) << run.Describe();
  EXPECT_EQ(run.out,
            "NODEPROBE UNKNOWN - the report " + mountPoint +
                "/report.json was not read and checked within --timeout 1 s: its file system may not answer\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(PluginBinary, HelpAndVersionExitUnknown) {
  RunOutput help = Run({"--help"});
  EXPECT_EQ(help.exitCode(), 3);
  EXPECT_TRUE(help.out.starts_with("Usage: check_nodeprobe [--report FILE]")) << help.out;
  RunOutput version = Run({"--version"});
  EXPECT_EQ(version.exitCode(), 3);
  EXPECT_EQ(version.out, std::string("check_nodeprobe ") + NODEPROBE_VERSION + "\n");
}

}  // namespace
}  // namespace nodeprobe
