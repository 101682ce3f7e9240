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
#include "common/fd.h"
#include "files.h"
#include "mount_namespace.h"
#include "report_parser.h"
#include "report_schema.h"
#include "run_program.h"
#include "temp_dir.h"

namespace nodeprobe {
namespace {

using nlohmann::json;
using namespace std::chrono;

// A time `offset` from now, as the report writes it.
std::string At(seconds offset) {
  // Drops sub-second precision, which matches the whole-second timestamps the report uses.
  const time_t when = system_clock::to_time_t(system_clock::now() + offset);
  tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Ends 30 s before now, which WithAgeWithin relies on; exit_status follows whether the disk step
// succeeded.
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

// Active for 48 hours with zero restarts, so no restart warning can arise.
json Runner(std::string unit, json probe) {
  return {{"unit", unit},
          {"status", "running"},
          {"state", "running"},
          {"restarts", 0},
          {"active_since", At(-hours(48))},
          {"configured", true},
          {"probe", probe}};
}

// A reachable probe gets a status and an HTTP version; an unreachable one gets reason "connect"
// and detail "refused", which the plugin prints as "(connect: refused)".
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

// Inactive with no probe: it counts as down and gets a restart hint.
json Stopped(std::string unit) {
  return {{"unit", unit}, {"status", "not-running"}, {"state", "inactive"}, {"restarts", 0}};
}

// The report's age moves with the clock; the rest of the output does not.
std::string WithoutAge(const std::string& output) {
  // Only the perfdata age is masked; the "is N s old" text is handled by WithAgeWithin.
  return std::regex_replace(output, std::regex("report_age=[0-9]+"), "report_age=N");
}

// The age "is N s old" of a report that ended 30 s before it was written is
// 30 s and the time the test took since, however loaded the machine: within
// that it reads as 30 s, else as it is.
std::string WithAgeWithin(const std::string& output, steady_clock::time_point since) {
  // The elapsed time is rounded to whole seconds and then given one more. For example, after a 2.4
  // s run, taken is 3 and shown ages of 30 to 34 read as 30.
  const auto taken = duration_cast<seconds>(steady_clock::now() - since).count() + 1;
  std::smatch age;
  if (!std::regex_search(output, age, std::regex("is ([0-9]+) s old"))) return output;
  const long long shown = std::stoll(age[1]);
  // An age outside that window is left as it is, so a wrongly computed age still fails the
  // comparison.
  if (shown < 30 || shown > 31 + taken) return output;
  return std::regex_replace(output, std::regex("is [0-9]+ s old"), "is 30 s old");
}

class PluginBinary : public ::testing::Test {
 protected:
  // A fixed PATH and C locale keep the output stable; the 30 s limit makes a hung binary fail the
  // test instead of blocking it.
  RunOutput Run(std::vector<std::string> arguments) {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    options.limit = std::chrono::seconds(30);
    return RunProgram(CheckNodeprobeBinary(), options);
  }

  // Records the path so TearDown checks the file against the schema.
  std::string Write(const std::string& name, const json& report) {
    WriteFile(dir_.File(name), report.dump(2));
    written_.push_back(dir_.File(name));
    return dir_.File(name);
  }

  // Every report written here is one that nodeprobe-metrics could write.
  void TearDown() override {
    // Files written with WriteFile directly, such as the hostile ones below, are not recorded and
    // so are not checked.
    for (const std::string& path : written_) EXPECT_EQ(ReportSchemaProblems(path), "") << path;
  }

  TempDir dir_;
  std::vector<std::string> written_;
};

TEST_F(PluginBinary, PrintsTheStateOfEachHostAndExitsWithIt) {
  // The reference for WithAgeWithin's elapsed-time allowance.
  const auto start = steady_clock::now();
  const std::string ok = Write("ok.json", Report({Runner("runner-be-a.service", Probe("http://ci:8080", true, 200))}));
  const std::string warning =
      Write("warning.json", Report({Runner("runner-be-a.service", Probe("http://ci:8080", true, 502))}));
  const std::string critical =
      Write("critical.json", Report({Runner("runner-be-a.service", Probe("https://ci.example.net:443", false)),
                                     Stopped("runner-be-x.service")}));
  // A failed disk step with no units must give UNKNOWN and exit 3.
  const std::string unknown = Write("unknown.json", Report(json::array(), {{"ok", false}, {"error", "exit status 1"}}));
  const std::string fifo = dir_.File("fifo");
  // Opening a FIFO with no writer waits, so it tests the check on the file type before the read;
  // it is run with -t 1.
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
           " is 30 s old, older than --max-age 10: nodeprobe-metrics.timer may have stopped | report_age=Ns;;;0\n"},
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
    // Both age normalisations run before the comparison, and nothing may be printed to stderr.
    EXPECT_EQ(WithAgeWithin(WithoutAge(run.out), start), c.output);
    EXPECT_EQ(run.err, "");
  }
}

// Report files that nodeprobe-metrics never writes, each beside a report
// that would be OK: one UNKNOWN line that says what is wrong, and exit 3.
TEST_F(PluginBinary, ReportsItCannotTrustAreUnknown) {
  // Compact dumps, so the key text searched for by twice appears exactly as written.
  const std::string ok = Report({Runner("runner-be-a.service", Probe("http://ci:8080", true, 200))}).dump();
  const std::string critical = Report({Runner("runner-be-a.service", Probe("http://ci:8080", false))}).dump();
  // Inserts a second copy of the key before its first occurrence, e.g.
  // "\"reachable\":false,\"reachable\":true".
  auto twice = [&ok](const std::string& first, const std::string& again) {
    std::string text = ok;
    text.replace(text.find(first), first.size(), again + "," + first);
    return text;
  };
  // configured stays true after the probe is removed, which the parser must reject.
  json noProbe = Report({Runner("runner-be-a.service", Probe("http://ci:8080", true, 200))});
  noProbe["units"][0].erase("probe");
  const struct {
    std::string name;
    std::string text;
    std::string why;
  } cases[] = {
      {"reachable twice", twice("\"reachable\":true", "\"reachable\":false"),
       "is malformed: /units/0/probe/reachable is given twice"},
      {"probe twice", twice("\"probe\":", "\"probe\":{\"reachable\":false,\"server\":\"http://ci:8080\"}"),
       "is malformed: /units/0/probe is given twice"},
      {"state twice", twice("\"state\":\"running\"", "\"state\":\"failed\""),
       "is malformed: /units/0/state is given twice"},
      {"disk twice", twice("\"disk\":", "\"disk\":{\"ok\":false}"), "is malformed: /disk is given twice"},
      {"units twice", twice("\"units\":", "\"units\":[]"), "is malformed: /units is given twice"},
      {"a key twice in a field not read", twice("\"connect\":", "\"connect\":1"),
       "is malformed: /units/0/probe/phase_seconds/connect is given twice"},
      {"a critical report after a NUL", ok + std::string(1, '\0') + critical,
       "is not JSON (syntax error at byte " + std::to_string(ok.size() + 1) + ")"},
      {"garbage after a NUL", ok + std::string(1, '\0') + "garbage",
       "is not JSON (syntax error at byte " + std::to_string(ok.size() + 1) + ")"},
      {"4096 NULs", ok + std::string(4096, '\0'),
       "is not JSON (syntax error at byte " + std::to_string(ok.size() + 1) + ")"},
      {"configured without a probe", noProbe.dump(), "is malformed: /units/0/configured is true without a probe"},
  };
  for (const auto& c : cases) {
    // Every case overwrites the same file.
    const std::string path = dir_.File("hostile.json");
    // Written with WriteFile rather than Write, so TearDown does not require these to pass the
    // schema.
    WriteFile(path, c.text);
    RunOutput run = Run({"--report", path});
    EXPECT_EQ(run.exitCode(), 3) << c.name << ": " << run.Describe();
    EXPECT_EQ(run.out, "NODEPROBE UNKNOWN - the report " + path + " " + c.why + "\n") << c.name;
  }
}

// 16 MiB of empty unit objects, within address-space limits that a tree of
// them went far past (it ended by SIGABRT): told as too wide at once.
TEST_F(PluginBinary, AWideReportIsUnknownWithinAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtime reserves far more address space than the limits tried here";
#endif
  const std::string report = Report(json::array()).dump();
  // The offset just past the opening bracket: "\"units\":[" is 9 characters.
  const std::size_t units = report.find("\"units\":[]") + 9;
  std::string text = report.substr(0, units);
  while (text.size() + report.size() - units + 2 < (std::size_t{16} << 20)) text += "{},";
  // The last object has no comma, and the rest of the report closes the array.
  text += "{}" + report.substr(units);
  const std::string path = dir_.File("wide.json");
  WriteFile(path, text);
  // Each limit must produce the same early rejection, which depends on counting values rather than
  // on how much memory is available.
  for (unsigned long long mib : {64ULL, 256ULL, 600ULL}) {
    RunOptions options;
    options.arguments = {"--report", path};
    options.environment = {"PATH=/usr/bin:/bin"};
    // MiB to bytes.
    options.addressSpaceLimit = mib << 20;
    RunOutput run = RunProgram(CheckNodeprobeBinary(), options);
    EXPECT_EQ(run.exitCode(), 3) << mib << " MiB: " << run.Describe();
    EXPECT_EQ(run.out, "NODEPROBE UNKNOWN - the report " + path + " is not a report (more than 524288 JSON values)\n")
        << mib << " MiB";
    EXPECT_EQ(run.err, "") << mib << " MiB";
  }

  // As many entries as the bound on values lets through cost more than 64
  // MiB to decide: the plugin runs out of memory, and says so.
  json many = Report(json::array());
  // Stays under kMaxReportValues, so parsing passes the bound and the failure comes later, from
  // memory.
  for (std::size_t i = 0; i < plugin::kMaxReportValues / 3 - 10; ++i) {
    many["units"].push_back({{"unit", "runner-be-" + std::to_string(i) + ".service"}, {"status", "not-running"}});
  }
  WriteFile(path, many.dump());
  RunOptions options;
  options.arguments = {"--report", path};
  options.environment = {"PATH=/usr/bin:/bin"};
  options.addressSpaceLimit = 64ULL << 20;
  RunOutput run = RunProgram(CheckNodeprobeBinary(), options);
  EXPECT_EQ(run.exitCode(), 3) << run.Describe();
  EXPECT_EQ(run.out, "NODEPROBE UNKNOWN - out of memory reading the report\n");
}

// A report on a file system that never answers: a FUSE mount whose server
// never replies, not even to the kernel's first request, so the open waits
// in the kernel for a fatal signal only. The plugin still ends within
// --timeout, UNKNOWN, saying why.
TEST_F(PluginBinary, EndsUnknownWhenTheReportsFileSystemDoesNotAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // The mount is made inside a separate mount namespace, and the test is skipped with the reason
  // when that cannot be entered.
  if (const std::string& why = EnterPrivateMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  Fd fuse(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!fuse.valid()) GTEST_SKIP() << "cannot open /dev/fuse: " << std::strerror(errno);
  const std::string mountPoint = dir_.File("hung");
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
  // The mount is given the opened device's descriptor, the root's mode and root's user and group
  // ids.
  const std::string data = "fd=" + std::to_string(fuse.get()) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("nodeprobe-test", mountPoint.c_str(), "fuse", MS_NOSUID | MS_NODEV, data.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a FUSE file system: " << std::strerror(errno);
  }
  // Nothing ever reads /dev/fuse, so the plugin's open of the report hangs and only --timeout 1
  // can end the plugin.
  RunOutput run = Run({"--report", mountPoint + "/report.json", "-t", "1"});
  // Closing the device ends the connection, and every request waiting on it.
  fuse.Reset();
  // A lazy detach, so unmounting does not wait on the dead connection.
  EXPECT_EQ(::umount2(mountPoint.c_str(), MNT_DETACH), 0) << std::strerror(errno);
  EXPECT_EQ(run.exitCode(), 3) << run.Describe();
  EXPECT_EQ(run.out,
            "NODEPROBE UNKNOWN - the report " + mountPoint +
                "/report.json was not read and checked within --timeout 1 s: its file system may not answer\n");
  EXPECT_EQ(run.err, "");
}

// Help and version both exit 3, the same status as UNKNOWN.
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
