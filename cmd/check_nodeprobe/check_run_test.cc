/*
 * Runs CheckReportText end to end on JSON reports built in memory and compares the exact state and
 * printed text. HealthyReport gives one fixed report, and each table case edits a fresh copy
 * through its change function. Check serializes that copy and runs it as of kNow under the name
 * report.json, and StatusText or FirstLine cut out the part compared. The cases cover how states
 * are chosen and ranked, ranges from ParsePluginOptions, exclusion, both output layouts, distinct
 * service names, and that report text is made safe and the output bounded.
 */
#include "check_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "safe_text.h"

namespace nodeprobe::plugin {
namespace {

using nlohmann::json;
using namespace std::chrono;

// The time every check here runs at; the report ended a minute before.
const Timestamp kNow = Timestamp(sys_days(year{2026} / December / 17)) + hours(12);

// A reachable probe whose address is the server plus "/api"; entries naming the same server are
// counted as one server, as the two ci2 probes in HealthyReport show.
json Probe(std::string server, int status) {
  return {{"server", server},         {"address", server + "/api"},
          {"reachable", true},        {"http_status", status},
          {"http_version", 1.1},      {"requests", 1},
          {"duration_seconds", 0.01}, {"phase_seconds", json::object()}};
}

// The same fields as Probe, except reachable is false and reason and detail take the place of
// http_status and http_version.
json Unreachable(std::string server, std::string reason, std::string detail) {
  return {{"server", server},         {"address", server + "/api"},
          {"reachable", false},       {"reason", reason},
          {"detail", detail},         {"requests", 1},
          {"duration_seconds", 0.01}, {"phase_seconds", json::object()}};
}

// verified is true here; the expired-certificate case sets it to false itself.
json Certificate(std::string expiresAt) {
  return {{"expires_at", expiresAt}, {"verified", true}, {"subject", "CN=ci"}, {"issuer", "CN=ca"}, {"serial", "0A"}};
}

// configured follows whether a probe is given: a null json yields configured false and no probe
// key.
json Running(std::string unit, json probe) {
  json entry = {{"unit", unit},
                {"status", "running"},
                {"state", "running"},
                {"restarts", 0},
                {"active_since", "2026-12-01T08:00:00Z"},
                {"configured", !probe.is_null()}};
  if (!probe.is_null()) entry["probe"] = probe;
  return entry;
}

// A bare entry without restarts, active_since or probe, used for down, masked and not-found units.
json Entry(std::string unit, std::string status, std::string state) {
  return {{"unit", unit}, {"status", status}, {"state", state}};
}

// A healthy host: three running runners (two sharing one server, one over
// https), a masked entry and one that is no unit.
json HealthyReport() {
  // 2027-03-01T00:00:00Z is 73.5 days after kNow (14.5 days to the new year, then 31 + 28), the
  // certificate_days the Checkmk cases print.
  json https = Probe("https://ci.example.net:443", 200);
  https["certificate"] = Certificate("2027-03-01T00:00:00Z");
  // ended_at 11:59:00.25 against kNow 12:00:00 gives a report_age of 59 s with the fraction
  // dropped, well inside the default --max-age 900. Runner b's 404 does not warn, and the two ci2
  // probes share one server, so the status reads "2 servers reachable".
  return {{"schema_version", 1},
          {"version", "0.1.0"},
          {"host", "runner-07"},
          {"started_at", "2026-12-17T11:58:59.5Z"},
          {"ended_at", "2026-12-17T11:59:00.25Z"},
          {"duration_seconds", 0.75},
          {"exit_status", 0},
          {"disk", {{"ok", true}}},
          {"listing", {{"ok", true}}},
          {"units",
           {Running("runner-be-a.service", Probe("http://ci2.example.net:80", 200)),
            Running("runner-be-b.service", Probe("http://ci2.example.net:80", 404)),
            Running("runner-be-c.service", https), Entry("runner-be-m.service", "unknown", "masked"),
            Entry("runner-be-gone.service", "not-running", "not-found")}}};
}

// With no newline, find gives npos and substr keeps the whole string.
std::string FirstLine(const std::string& output) { return output.substr(0, output.find('\n')); }

// The Nagios status text, that is, the first line without its " | " performance data.
std::string StatusText(const std::string& output) {
  const std::string line = FirstLine(output);
  return line.substr(0, line.find(" | "));
}

// Every check runs at kNow under the path report.json, which is why messages say "the report
// report.json".
PluginOutput Check(const json& report, PluginOptions options = {}) {
  return CheckReportText(report.dump(), "report.json", options, kNow);
}

struct ReportCase {
  const char* name;
  std::function<void(json&)> change;
  PluginState state;
  const char* status;  // the first line before its performance data
};

TEST(CheckReport, DecidesTheHostsStateAndNamesTheProblemsFirst) {
  const ReportCase cases[] = {
      {"healthy", [](json&) {}, PluginState::Ok,
       "NODEPROBE OK - 5 runners: 3 running, 1 masked, 1 not-found, 2 servers reachable"},
      {"no runner units: grep selected nothing",
       [](json& r) {
         // grep exiting 1 with no_runner_units set means nothing matched and is OK; the next case
         // shows the same exit status without the flag is UNKNOWN.
         r["listing"]["grep_error"] = "exit status 1";
         r["listing"]["no_runner_units"] = true;
         r["units"] = json::array();
       },
       PluginState::Ok, "NODEPROBE OK - no runner units"},
      {"grep's exit status 1 alone is a failure",
       [](json& r) {
         r["listing"]["grep_error"] = "exit status 1";
         r["listing"]["no_runner_units"] = false;
         r["units"] = json::array();
       },
       PluginState::Unknown, "NODEPROBE UNKNOWN - keeping the runner names failed (exit status 1)"},
      {"state wins over a failed status query", [](json& r) { r["units"][0]["status"] = "not-running"; },
       PluginState::Ok, "NODEPROBE OK - 5 runners: 3 running, 1 masked, 1 not-found, 2 servers reachable"},
      {"inactive", [](json& r) { r["units"][0] = Entry("runner-be-x.service", "not-running", "inactive"); },
       PluginState::Critical, "NODEPROBE CRITICAL - 1 of 5 runners down (runner-be-x.service)"},
      {"failed", [](json& r) { r["units"][0] = Entry("runner-be-x.service", "not-running", "failed"); },
       PluginState::Critical, "NODEPROBE CRITICAL - 1 of 5 runners down (runner-be-x.service)"},
      {"not running and no state from systemd",
       [](json& r) {
         // No state key at all: the status not-running alone makes the runner down.
         r["units"][0] = {{"unit", "runner-be-x.service"}, {"status", "not-running"}};
       },
       PluginState::Critical, "NODEPROBE CRITICAL - 1 of 5 runners down (runner-be-x.service)"},
      {"one server down for two runners counts once",
       [](json& r) {
         // Both ci2 runners now probe one https server, so it is counted unreachable once; only
         // runner c, made inactive, counts as down.
         r["units"][0]["probe"] = Unreachable("https://ci.example.net:443", "connect", "refused");
         r["units"][1]["probe"] = Unreachable("https://ci.example.net:443", "connect", "refused");
         r["units"][2]["state"] = "inactive";
       },
       PluginState::Critical,
       "NODEPROBE CRITICAL - 1 of 5 runners down (runner-be-c.service), 1 server unreachable "
       "(https://ci.example.net:443)"},
      {"activating and exited",
       [](json& r) {
         // activating and exited are WARNING states, each with its own count and list; runner b is
         // the exited one.
         r["units"][0]["state"] = "activating";
         r["units"][1]["state"] = "exited";
         r["units"][2]["state"] = "activating";
       },
       PluginState::Warning,
       "NODEPROBE WARNING - 2 runners activating (runner-be-a.service, runner-be-c.service), 1 runner exited "
       "(runner-be-b.service)"},
      {"restarted five minutes before the report's end",
       [](json& r) {
         // active_since 11:54 is five minutes before ended_at 11:59; with two restarts that counts
         // as a recent restart and warns.
         r["units"][1]["restarts"] = 2;
         r["units"][1]["active_since"] = "2026-12-17T11:54:00Z";
       },
       PluginState::Warning, "NODEPROBE WARNING - 1 runner restarted recently (runner-be-b.service)"},
      {"restarted, but twenty minutes ago",
       [](json& r) {
         // Twenty minutes before the end is not recent, so the report stays healthy.
         r["units"][1]["restarts"] = 2;
         r["units"][1]["active_since"] = "2026-12-17T11:39:00Z";
       },
       PluginState::Ok, "NODEPROBE OK - 5 runners: 3 running, 1 masked, 1 not-found, 2 servers reachable"},
      {"recently active, never restarted", [](json& r) { r["units"][1]["active_since"] = "2026-12-17T11:58:00Z"; },
       PluginState::Ok, "NODEPROBE OK - 5 runners: 3 running, 1 masked, 1 not-found, 2 servers reachable"},
      {"server answers 502", [](json& r) { r["units"][0]["probe"]["http_status"] = 502; }, PluginState::Warning,
       "NODEPROBE WARNING - 1 server answering 500 or above (http://ci2.example.net:80 answered 502)"},
      {"certificate ends in ten days",
       [](json& r) { r["units"][2]["probe"]["certificate"]["expires_at"] = "2026-12-27T12:00:00Z"; },
       PluginState::Warning, "NODEPROBE WARNING - 1 certificate ending within 14 days (https://ci.example.net:443)"},
      {"certificate ends in a day",
       [](json& r) { r["units"][2]["probe"]["certificate"]["expires_at"] = "2026-12-18T12:00:00Z"; },
       PluginState::Critical, "NODEPROBE CRITICAL - 1 certificate ending within 2 days (https://ci.example.net:443)"},
      {"certificate ended, the server unreachable for it",
       [](json& r) {
         // tls/certificate-expired makes the server unreachable, and the ended, unverified
         // certificate is reported as a separate problem after it.
         json probe = Unreachable("https://ci.example.net:443", "tls", "certificate-expired");
         probe["certificate"] = Certificate("2026-12-01T00:00:00Z");
         probe["certificate"]["verified"] = false;
         r["units"][2]["probe"] = probe;
       },
       PluginState::Critical,
       "NODEPROBE CRITICAL - 1 server unreachable (https://ci.example.net:443), 1 certificate ended "
       "(https://ci.example.net:443)"},
      {"disk report failed",
       [](json& r) {
         // A failed disk report alone is UNKNOWN; the cases below show a WARNING or CRITICAL
         // outranks it, with the disk failure trailing in the text.
         r["disk"] = {{"ok", false}, {"error", "df -hl: exit status 1"}};
       },
       PluginState::Unknown, "NODEPROBE UNKNOWN - disk report failed (df -hl: exit status 1)"},
      {"listing failed",
       [](json& r) {
         // The units are emptied too, so only the listing failure is left to report.
         r["listing"] = {{"ok", false}, {"error", "ls: exit status 2"}};
         r["units"] = json::array();
       },
       PluginState::Unknown, "NODEPROBE UNKNOWN - service listing failed (ls: exit status 2)"},
      {"the run ended before the listing", [](json& r) { r.erase("listing"); }, PluginState::Unknown,
       "NODEPROBE UNKNOWN - service listing failed (the run ended before it)"},
      {"grep killed", [](json& r) { r["listing"]["grep_error"] = "signal: killed"; }, PluginState::Unknown,
       "NODEPROBE UNKNOWN - keeping the runner names failed (signal: killed)"},
      {"a runner down outranks a failed disk report",
       [](json& r) {
         // The not-found entry turned failed becomes a down runner, CRITICAL, named ahead of the
         // disk failure.
         r["disk"] = {{"ok", false}, {"error", "df -hl: exit status 1"}};
         r["units"][4]["state"] = "failed";
       },
       PluginState::Critical,
       "NODEPROBE CRITICAL - 1 of 5 runners down (runner-be-gone.service), disk report failed (df -hl: exit status 1)"},
      {"a warning outranks a failed disk report",
       [](json& r) {
         // With no error key, the text reads "(no reason given)".
         r["disk"] = {{"ok", false}};
         r["units"][0]["probe"]["http_status"] = 503;
       },
       PluginState::Warning,
       "NODEPROBE WARNING - 1 server answering 500 or above (http://ci2.example.net:80 answered 503), disk report "
       "failed (no reason given)"},
      {"older than --max-age",
       [](json& r) {
         // ended_at 11:44:59 is 901 s before kNow, one second past the default --max-age 900.
         r["started_at"] = "2026-12-17T11:44:58Z";
         r["ended_at"] = "2026-12-17T11:44:59Z";
       },
       PluginState::Unknown,
       "NODEPROBE UNKNOWN - the report report.json is 901 s old, older than --max-age 900: nodeprobe-metrics.timer may "
       "have stopped"},
      {"a stale report's runner down is not paged",
       [](json& r) {
         // A day old: the failed unit is not reported, only the age, as UNKNOWN.
         r["started_at"] = "2026-12-16T12:00:00Z";
         r["ended_at"] = "2026-12-16T12:00:00Z";
         r["units"][0]["state"] = "failed";
       },
       PluginState::Unknown,
       "NODEPROBE UNKNOWN - the report report.json is 86400 s old, older than --max-age 900: nodeprobe-metrics.timer "
       "may have stopped"},
      {"ended in the future", [](json& r) { r["ended_at"] = "2026-12-17T13:00:00Z"; }, PluginState::Unknown,
       "NODEPROBE UNKNOWN - the report report.json ended 3600 s after the time now (a clock set back, or a bad "
       "report)"},
      {"another schema version", [](json& r) { r["schema_version"] = 2; }, PluginState::Unknown,
       "NODEPROBE UNKNOWN - the report report.json has schema_version 2, this plugin reads 1"},
  };
  // Each case starts from a fresh HealthyReport, so no change leaks into the next.
  for (const ReportCase& c : cases) {
    json report = HealthyReport();
    c.change(report);
    PluginOutput output = Check(report);
    EXPECT_EQ(output.state, c.state) << c.name;
    EXPECT_EQ(StatusText(output.text), c.status) << c.name;
  }
}

TEST(CheckReport, PrintsEveryNumberOnTheFirstLineAndALineAUnitWorstFirst) {
  json report = HealthyReport();
  // Replacing runner b leaves 2 running and 1 inactive, and runner c's certificate now ends 10
  // days after kNow, a WARNING under the default 14.
  report["units"][1] = Entry("runner-be-x.service", "not-running", "inactive");
  report["units"][2]["probe"]["certificate"]["expires_at"] = "2026-12-27T12:00:00Z";
  // Unit lines run worst first, the OK ones in report order. Performance data is
  // value;warn;crit;min with empty fields where unset, so runners_inactive=1;;0;0 has only a
  // critical limit of 0.
  EXPECT_EQ(Check(report).text,
            "NODEPROBE CRITICAL - 1 of 5 runners down (runner-be-x.service), 1 certificate ending within 14 days "
            "(https://ci.example.net:443) | runners=5;;;0 runners_running=2;;;0 runners_exited=0;;;0 "
            "runners_activating=0;;;0 runners_deactivating=0;;;0 runners_reloading=0;;;0 runners_inactive=1;;0;0 "
            "runners_failed=0;;0;0 runners_masked=1;;;0 runners_not_found=1;;;0 servers_unreachable=0;;0;0 "
            "certificate_days=10.0 report_age=59s;;;0\n"
            "[CRITICAL] runner-be-x.service: inactive; restart with systemctl restart runner-be-x.service\n"
            "[WARNING] runner-be-c.service: running, server https://ci.example.net:443 answered 200, certificate ends "
            "in 10.0 days\n"
            "[OK] runner-be-a.service: running, server http://ci2.example.net:80 answered 200\n"
            "[OK] runner-be-m.service: masked\n"
            "[OK] runner-be-gone.service: not-found\n");
}

// A not-found entry (a drop-in directory, a name left behind) is no unit,
// so no service of its own: the host's line counts it.
TEST(CheckReport, WritesLocalCheckLinesForTheHostAndEachUnit) {
  json report = HealthyReport();
  // The leading '-' would read as a systemctl option, so the hint puts -- before the name.
  report["units"][1] = Entry("-runner-be-x.service", "not-running", "failed");
  // Three restarts and active_since 11:58, 60 s before ended_at, make runner a WARNING, written 1
  // at the start of its line.
  report["units"][0]["restarts"] = 3;
  report["units"][0]["active_since"] = "2026-12-17T11:58:00Z";
  PluginOptions options;
  options.format = OutputFormat::Checkmk;
  PluginOutput output = Check(report, options);
  EXPECT_EQ(output.state, PluginState::Critical);
  // Each line holds the state's exit status, the quoted service, metrics or "-", then the text.
  // The host's 2 is CRITICAL, and the not-found entry gets no line.
  EXPECT_EQ(output.text,
            "2 \"nodeprobe\" runners=5|runners_running=2|runners_exited=0|runners_activating=0|runners_deactivating=0|"
            "runners_reloading=0|runners_inactive=0|runners_failed=1|runners_masked=1|runners_not_found=1|"
            "servers_unreachable=0|certificate_days=73.5|report_age=59 1 of 5 runners down (-runner-be-x.service), 1 "
            "runner restarted recently (runner-be-a.service)\n"
            "1 \"nodeprobe runner-be-a.service\" restarts=3 running, restarted 3 times, active for 60 s, server "
            "http://ci2.example.net:80 answered 200\n"
            "2 \"nodeprobe -runner-be-x.service\" - failed, restart with systemctl restart -- -runner-be-x.service\n"
            "0 \"nodeprobe runner-be-c.service\" restarts=0|certificate_days=73.5 running, server "
            "https://ci.example.net:443 answered 200, certificate ends in 73.5 days\n"
            "0 \"nodeprobe runner-be-m.service\" - masked\n");

  // An unparsable report still yields one host line, state 3 for UNKNOWN, with "-" for metrics.
  EXPECT_EQ(CheckReportText("{", "report.json", options, kNow).text,
            "3 \"nodeprobe\" - the report report.json is not JSON (syntax error at byte 2)\n");
}

// The service name of each local-check line: what stands between its first
// two quotes.
std::vector<std::string> ServiceNames(const std::string& output) {
  std::vector<std::string> names;
  // After a name is taken, at jumps to that line's newline, so only the first two quotes of each
  // line count; when no newline is left, find from npos returns npos and the loop ends.
  for (size_t at = 0; (at = output.find('"', at)) != std::string::npos; at = output.find('\n', at)) {
    const size_t end = output.find('"', at + 1);
    names.push_back(output.substr(at + 1, end - at - 1));
  }
  return names;
}

// Entries whose names show alike (bytes that do not show, a cut after 117
// bytes) are distinct services, each with a digest of its listed name, which
// stays from run to run; ordinary names are as before, and a listed name of
// a digested name's very form is told apart too.
TEST(CheckReport, DistinctEntriesAreDistinctServices) {
  // Shown names are cut to 100 'r' bytes plus "...", so only the 16-hex-digit digest separates the
  // -a and -b entries.
  const std::string longName(117, 'r');
  json report = HealthyReport();
  // The names with ' and with " both show as be-x_y-runner.service, so each gets a digest as well.
  report["units"] = {Running("be-x'y-runner.service", Probe("http://ci:80", 200)),
                     Running("be-x\"y-runner.service", Unreachable("http://ci:81", "connect", "refused")),
                     Entry(longName + "-a.service", "not-running", "failed"),
                     Entry(longName + "-b.service", "not-running", "failed"),
                     Entry("runner-be-m.service", "unknown", "masked")};
  PluginOptions options;
  options.format = OutputFormat::Checkmk;
  const std::vector<std::string> names = ServiceNames(Check(report, options).text);
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "nodeprobe");
  EXPECT_EQ(names[5], "nodeprobe runner-be-m.service");
  const std::regex digested("nodeprobe be-x_y-runner.service [0-9a-f]{16}");
  EXPECT_TRUE(std::regex_match(names[1], digested)) << names[1];
  EXPECT_TRUE(std::regex_match(names[2], digested)) << names[2];
  for (int i : {3, 4}) {
    EXPECT_TRUE(std::regex_match(names[i], std::regex("nodeprobe r{100}\\.\\.\\. [0-9a-f]{16}"))) << names[i];
  }
  // No two of the six service names are equal.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());

  json again = report;
  // A new entry listed under exactly the shown form of names[1] must not collide with it.
  again["units"].push_back(Entry(names[1].substr(std::string("nodeprobe ").size()), "unknown", "masked"));
  const std::vector<std::string> more = ServiceNames(Check(again, options).text);
  ASSERT_EQ(more.size(), 7u);
  // Adding an entry leaves the six earlier names unchanged.
  EXPECT_EQ(std::vector<std::string>(more.begin(), more.begin() + 6), names) << "the same names on every run";
  // The colliding entry is told apart by the suffix " +2".
  EXPECT_EQ(more[6], names[1] + " +2");
}

struct OptionsCase {
  const char* name;
  std::vector<std::string> arguments;  // as a user writes them
  std::function<void(json&)> change;
  PluginState state;
  const char* status;       // the first line before its performance data
  const char* performance;  // a part of the performance data
};

json Down(std::string unit, std::string state) { return Entry(unit, "not-running", state); }

TEST(CheckReport, ThresholdsExcludesAndTheMinimumDecideTheState) {
  const auto aDown = [](json& r) { r["units"][0] = Down("runner-be-x.service", "inactive"); };
  const auto twoDown = [](json& r) {
    r["units"][0] = Down("runner-be-x.service", "inactive");
    r["units"][1] = Down("runner-be-y.service", "failed");
  };
  // Runner a fails and runner c's https server becomes unreachable, one of each count, for ranges
  // that treat the two differently.
  const auto downAndUnreachable = [](json& r) {
    r["units"][0] = Down("runner-be-x.service", "failed");
    r["units"][2]["probe"] = Unreachable("https://ci.example.net:443", "connect", "refused");
  };
  const char* kHealthy = "NODEPROBE OK - 5 runners: 3 running, 1 masked, 1 not-found, 2 servers reachable";
  // With "-w 0 -c 1" a single down runner lies outside the warning range 0 but inside the critical
  // range 0..1, hence WARNING. A comma gives runner and server counts separate ranges. @0 alerts
  // inside 0, so zero down warns, and 10: alerts below 10, so both zero counts appear.
  const OptionsCase cases[] = {
      {"by default one down is CRITICAL",
       {},
       aDown,
       PluginState::Critical,
       "NODEPROBE CRITICAL - 1 of 5 runners down (runner-be-x.service)",
       "runners_inactive=1;;0;0 runners_failed=0;;0;0 runners_masked=1;;;0 runners_not_found=1;;;0 "
       "servers_unreachable=0;;0;0"},
      {"-w 0 -c 1: one down warns",
       {"-w", "0", "-c", "1"},
       aDown,
       PluginState::Warning,
       "NODEPROBE WARNING - 1 of 5 runners down (runner-be-x.service)",
       "runners_inactive=1;0;1;0 runners_failed=0;0;1;0 runners_masked=1;;;0 runners_not_found=1;;;0 "
       "servers_unreachable=0;0;1;0"},
      {"-w 0 -c 1: two down are CRITICAL, inactive and failed counted together",
       {"-w", "0", "-c", "1"},
       twoDown,
       PluginState::Critical,
       "NODEPROBE CRITICAL - 2 of 5 runners down (runner-be-x.service, runner-be-y.service)",
       "runners_inactive=1;0;1;0 runners_failed=1;0;1;0"},
      {"-c 2: two down are allowed, and no problem",
       {"--critical=2"},
       twoDown,
       PluginState::Ok,
       "NODEPROBE OK - 5 runners: 1 running, 1 inactive, 1 failed, 1 masked, 1 not-found, 1 server reachable",
       "runners_inactive=1;;2;0 runners_failed=1;;2;0"},
      {"-w 0,1 -c 5: a range for each count",
       {"-w", "0,1", "-c", "5"},
       downAndUnreachable,
       PluginState::Warning,
       "NODEPROBE WARNING - 1 of 5 runners down (runner-be-x.service)",
       "runners_inactive=0;0;5;0 runners_failed=1;0;5;0 runners_masked=1;;;0 runners_not_found=1;;;0 "
       "servers_unreachable=1;1;5;0"},
      {"-w 0 -c 5,0: the CRITICAL class named first",
       {"-w", "0", "-c", "5,0"},
       downAndUnreachable,
       PluginState::Critical,
       "NODEPROBE CRITICAL - 1 server unreachable (https://ci.example.net:443), 1 of 5 runners down "
       "(runner-be-x.service)",
       "servers_unreachable=1;0;0;0"},
      {"-c 1: an unreachable server allowed leaves its runners OK",
       {"-c", "1"},
       [](json& r) { r["units"][2]["probe"] = Unreachable("https://ci.example.net:443", "connect", "refused"); },
       PluginState::Ok,
       "NODEPROBE OK - 5 runners: 3 running, 1 masked, 1 not-found, 1 server reachable",
       "servers_unreachable=1;;1;0"},
      {"-w @0: a range that alerts at none",
       {"-w", "@0"},
       [](json&) {},
       PluginState::Warning,
       "NODEPROBE WARNING - 0 of 5 runners down, 0 servers unreachable",
       "runners_inactive=0;@0;0;0"},
      {"-c 10: and -w 1: outside",
       {"-c", "10:", "-w", "1:"},
       aDown,
       PluginState::Critical,
       "NODEPROBE CRITICAL - 1 of 5 runners down (runner-be-x.service), 0 servers unreachable",
       "runners_inactive=1;1:;10:;0"},
      {"--exclude: the unit down and the masked one left out",
       {"--exclude", "runner-be-x.service", "--exclude", "*-m.service"},
       aDown,
       PluginState::Ok,
       "NODEPROBE OK - 3 runners: 2 running, 1 not-found, 2 servers reachable",
       "runners=3;;;0"},
      {"--exclude: with its unit, its server goes",
       {"--exclude=runner-be-[c]*"},
       [](json& r) { r["units"][2]["probe"] = Unreachable("https://ci.example.net:443", "connect", "refused"); },
       PluginState::Ok,
       "NODEPROBE OK - 4 runners: 2 running, 1 masked, 1 not-found, 1 server reachable",
       "servers_unreachable=0;;0;0"},
      {"--exclude: a server that another runner shares stays",
       {"--exclude", "runner-be-a.service"},
       [](json& r) {
         // Both ci2 runners lose the server; excluding runner a alone leaves it through runner b,
         // so it still counts as unreachable.
         r["units"][0]["probe"] = Unreachable("http://ci2.example.net:80", "connect", "refused");
         r["units"][1]["probe"] = Unreachable("http://ci2.example.net:80", "connect", "refused");
       },
       PluginState::Critical,
       "NODEPROBE CRITICAL - 1 server unreachable (http://ci2.example.net:80)",
       "servers_unreachable=1;;0;0"},
      {"--exclude: a pattern that matches none",
       {"--exclude", "runner-be-a"},
       [](json&) {},
       PluginState::Ok,
       kHealthy,
       "runners=5;;;0"},
      {"--exclude: all", {"--exclude", "*"}, aDown, PluginState::Ok, "NODEPROBE OK - no runner units", "runners=0;;;0"},
      {"--min-runners 3: three running",
       {"--min-runners", "3"},
       [](json&) {},
       PluginState::Ok,
       kHealthy,
       "runners_running=3;;3:;0"},
      {"--min-runners 4: three running",
       {"--min-runners", "4"},
       [](json&) {},
       PluginState::Critical,
       "NODEPROBE CRITICAL - 3 of 5 runners running (fewer than --min-runners 4)",
       "runners_running=3;;4:;0"},
      {"--min-runners: a running entry without a state counts",
       {"--min-runners", "4"},
       [](json& r) {
         // A stateless running entry replaces the masked one. The tallies stay at 3 running, yet
         // --min-runners 4 is met, so this entry counts toward the minimum.
         r["units"][3] = {{"unit", "runner-be-s.service"}, {"status", "running"}};
       },
       PluginState::Ok,
       "NODEPROBE OK - 5 runners: 3 running, 1 not-found, 2 servers reachable",
       "runners_running=3;;4:;0"},
      {"--min-runners 1: no runner units",
       {"--min-runners", "1"},
       [](json& r) {
         // With no runner units, --min-runners 1 turns the otherwise OK empty listing CRITICAL as
         // "0 of 0".
         r["listing"]["grep_error"] = "exit status 1";
         r["listing"]["no_runner_units"] = true;
         r["units"] = json::array();
       },
       PluginState::Critical,
       "NODEPROBE CRITICAL - 0 of 0 runners running (fewer than --min-runners 1)",
       "runners_running=0;;1:;0"},
      {"--min-runners counts what --exclude leaves",
       {"--exclude", "runner-be-[ab].service", "--min-runners", "2"},
       [](json&) {},
       PluginState::Critical,
       "NODEPROBE CRITICAL - 1 of 3 runners running (fewer than --min-runners 2)",
       "runners=3;;;0 runners_running=1;;2:;0"},
      {"--min-runners and a runner down, worst first in the order of the kinds",
       {"--min-runners", "3", "-c", "0"},
       aDown,
       PluginState::Critical,
       "NODEPROBE CRITICAL - 1 of 5 runners down (runner-be-x.service), 2 of 5 runners running (fewer than "
       "--min-runners 3)",
       "runners_running=2;;3:;0"},
  };
  // Options come through ParsePluginOptions as from a command line; a parse failure stops the test
  // and prints its error.
  for (const OptionsCase& c : cases) {
    Result<PluginOptions> options = ParsePluginOptions(c.arguments);
    ASSERT_TRUE(options.ok()) << c.name << ": " << options.error().text();
    json report = HealthyReport();
    c.change(report);
    PluginOutput output = Check(report, *options);
    EXPECT_EQ(output.state, c.state) << c.name;
    EXPECT_EQ(StatusText(output.text), c.status) << c.name;
    // Only a part of the performance data is checked, found anywhere on the first line.
    EXPECT_NE(FirstLine(output.text).find(c.performance), std::string::npos)
        << c.name << ": " << FirstLine(output.text);
  }
}

// A runner down that its range lets be WARNING says so on its own line, and
// in the local check its service is WARNING too.
TEST(CheckReport, AnEntrysLineTakesTheStateOfItsCount) {
  json report = HealthyReport();
  report["units"][0] = Down("runner-be-x.service", "inactive");
  // Under -w 0 -c 1 one down runner is WARNING, and its own Nagios line and Checkmk service take
  // that state too.
  Result<PluginOptions> options = ParsePluginOptions({"-w", "0", "-c", "1"});
  ASSERT_TRUE(options.ok());
  EXPECT_NE(
      Check(report, *options)
          .text.find("\n[WARNING] runner-be-x.service: inactive; restart with systemctl restart runner-be-x.service\n"),
      std::string::npos);
  options->format = OutputFormat::Checkmk;
  EXPECT_NE(Check(report, *options).text.find("\n1 \"nodeprobe runner-be-x.service\" - inactive, restart with"),
            std::string::npos);
}

TEST(CheckReport, CertificateDaysAreTheOptions) {
  json report = HealthyReport();  // the certificate ends in 73.5 days
  PluginOptions options;
  // The pair is warning then critical days. 73.5 lies within 80, so CRITICAL; next it lies within
  // 90 but not within 30, so WARNING.
  options.certificateDays = {90, 80};
  EXPECT_EQ(Check(report, options).state, PluginState::Critical);
  options.certificateDays = {90, 30};
  EXPECT_EQ(Check(report, options).state, PluginState::Warning);
  // A 30 s limit against the 59 s old report makes the result UNKNOWN.
  options.maxAgeSeconds = 30;
  EXPECT_EQ(Check(report, options).state, PluginState::Unknown);
}

// Every byte of the output's text is safe, whatever the report's texts
// hold: no shell metacharacter, quote or line break, and on the first line
// no ';' (the text of a local check line is what follows its metrics).
void ExpectSafeOutput(const std::string& output, OutputFormat format) {
  std::string_view rest = output;
  bool first = true;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // Every line, the last included, must end in a newline.
    ASSERT_NE(end, std::string_view::npos) << "the output does not end in a newline";
    std::string_view line = rest.substr(0, end);
    // On the Nagios first line only the status before " | " is checked, since performance data
    // holds ';'.
    if (format == OutputFormat::Nagios && first) line = line.substr(0, line.find(" | "));
    if (format == OutputFormat::Checkmk) {
      // For Checkmk, skip past the closing quote of the service, the space after it and the
      // metrics field, leaving only the text.
      const size_t name = line.find('"', line.find('"') + 1);
      ASSERT_NE(name, std::string_view::npos) << line;
      line = line.substr(line.find(' ', name + 2) + 1);
    }
    for (char c : line) {
      // Later Nagios lines may hold ';' and brackets, as in "[CRITICAL] x: inactive; restart with
      // ...", but the first line and Checkmk text may not.
      const bool laterNagiosLine = format == OutputFormat::Nagios && !first;
      const bool allowed =
          IsSafeByte(c) || c == '(' || c == ')' || (laterNagiosLine && (c == ';' || c == '[' || c == ']'));
      ASSERT_TRUE(allowed) << "byte " << int(c) << " in " << line;
    }
    rest.remove_prefix(end + 1);
    first = false;
  }
}

TEST(CheckReport, TextFromOutsideIsMadeSafeAndTheOutputStaysBounded) {
  json report = HealthyReport();
  // A name with shell syntax and an embedded line mimicking an OK entry; the restart hint must
  // then leave the name out.
  report["units"][0]["unit"] = "runner-$(reboot);`x`|y&z\n[OK] fake.service: fine";
  report["units"][0]["state"] = "failed";
  report["units"][1]["probe"] = Unreachable("http://h'o\"st:80", "connect", "refused; rm -rf /");
  // A 1 MiB disk error must still leave the whole output under 4000 bytes.
  report["disk"] = {{"ok", false}, {"error", std::string(1 << 20, '%')}};
  for (OutputFormat format : {OutputFormat::Nagios, OutputFormat::Checkmk}) {
    PluginOptions options;
    options.format = format;
    const std::string output = Check(report, options).text;
    ExpectSafeOutput(output, format);
    EXPECT_LT(output.size(), 4000u);
    EXPECT_NE(output.find("restart it with systemctl restart (its name holds characters not shown here)"),
              std::string::npos)
        << output;
  }

  // Two thousand units with the longest names shown: the output ends with
  // a line that says how many lines were left out.
  json many = HealthyReport();
  many["units"] = json::array();
  for (int i = 0; i < 2000; ++i) {
    // Each name is over 200 bytes, so 2000 unit lines cannot fit and some are dropped.
    many["units"].push_back(Entry("runner-" + std::string(200, 'n') + std::to_string(i), "not-running", "failed"));
  }
  const std::string output = Check(many).text;
  ExpectSafeOutput(output, OutputFormat::Nagios);
  EXPECT_LE(output.size(), 4000u);
  EXPECT_NE(output.find("2000 runners down"), std::string::npos);
  // size() - 2 steps over the final newline, so rfind finds the newline before the last line.
  const std::string tail = output.substr(output.rfind('\n', output.size() - 2) + 1);
  EXPECT_TRUE(tail.starts_with("... ") && tail.ends_with(" lines left out to keep the output short\n")) << tail;
}

}  // namespace
}  // namespace nodeprobe::plugin
