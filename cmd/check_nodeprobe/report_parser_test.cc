/*
 * Tests ParseReport on texts made from one report it accepts, MinimalReport: that it reads the
 * facts the plugin decides on, and that it refuses each kind of bad text with the exact error
 * text. Most cases change one field through a JSON pointer and dump the result. Cases that a json
 * value cannot hold, such as a key given twice or a NUL byte, are made by editing the dumped text.
 * Byte positions in errors count from 1.
 */
#include "report_parser.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nodeprobe::plugin {
namespace {

using nlohmann::json;

// The smallest report taken as valid here: one configured runner unit whose probe has a
// certificate, a listing without grep_error, no active_since, and an end one second after the
// start. Each failing case breaks one thing in it, so the error expected is the one that thing
// causes.
json MinimalReport() {
  return {{"schema_version", 1},
          {"version", "0.1.0"},
          {"host", "h"},
          {"started_at", "2026-12-17T11:59:00Z"},
          {"ended_at", "2026-12-17T11:59:01Z"},
          {"duration_seconds", 1},
          {"exit_status", 0},
          {"disk", {{"ok", true}}},
          {"listing", {{"ok", true}}},
          {"units",
           {{{"unit", "runner-be-a.service"},
             {"status", "running"},
             {"state", "running"},
             {"restarts", 1},
             {"configured", true},
             {"probe",
              {{"server", "https://ci:443"},
               {"address", "https://ci/api"},
               {"reachable", true},
               {"http_status", 200},
               {"requests", 1},
               {"duration_seconds", 0.1},
               {"phase_seconds", json::object()},
               {"certificate",
                {{"expires_at", "2027-01-01T00:00:00Z"},
                 {"verified", true},
                 {"subject", ""},
                 {"issuer", ""},
                 {"serial", ""}}}}}}}}};
}

// Optional fields left out of MinimalReport (active_since, grep_error) come back as nothing, not
// as an error.
TEST(ReportParser, ReadsTheFactsItDecidesOn) {
  Result<Report> report = ParseReport(MinimalReport().dump());
  ASSERT_TRUE(report.ok()) << report.error().text();
  ASSERT_EQ(report->units.size(), 1u);
  const UnitEntry& unit = report->units[0];
  EXPECT_EQ(unit.name, "runner-be-a.service");
  EXPECT_EQ(unit.status, UnitStatus::Running);
  EXPECT_EQ(unit.state, RunnerUnitState::Running);
  EXPECT_EQ(unit.restarts, 1u);
  EXPECT_EQ(unit.activeSince, std::nullopt);
  ASSERT_TRUE(unit.probe);
  EXPECT_EQ(unit.probe->httpStatus, 200);
  ASSERT_TRUE(unit.probe->certificate);
  EXPECT_EQ(unit.probe->certificate->expiresAt, ParseTimestamp("2027-01-01T00:00:00Z"));
  EXPECT_EQ(report->listing->grepError, std::nullopt);
}

// The nesting bound counts brackets outside strings only, an escaped quote
// not ending a string.
TEST(ReportParser, BracketsInsideStringsAreNoNesting) {
  // The name ends in a backslash, which the dump writes as an escaped backslash just before the
  // closing quote. Only a scanner that knows an escaped backslash escapes nothing ends the string
  // there. Its 100 '[' bytes, read as nesting, would pass the 32 levels the nesting error names.
  json report = MinimalReport();
  report["units"][0]["unit"] = "\\\"" + std::string(100, '[') + "\\";
  report["host"] = std::string(100, '{');
  Result<Report> parsed = ParseReport(report.dump());
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  EXPECT_EQ(parsed->units[0].name, "\\\"" + std::string(100, '[') + "\\");
}

// Byte numbers count from 1: "{} {}" fails at byte 4, the second '{'; the unfinished object fails
// at byte 22, one past its 21 bytes; "\xff" at byte 11 is not valid UTF-8.
TEST(ReportParser, RefusesTextThatIsNoReportSayingWhy) {
  const std::string nested(100000, '[');
  // "{}" reports schema_version missing, while a schema_version of 1 alone reports started_at
  // missing, so schema_version is checked first. A version of -1 is reported as a version, not as
  // a type error.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "is not JSON (syntax error at byte 1)"},
      {"{\"schema_version\": 1,", "is not JSON (syntax error at byte 22)"},
      {"not json", "is not JSON (syntax error at byte 2)"},
      {"{} {}", "is not JSON (syntax error at byte 4)"},
      {"{\"unit\": \"\xff\"}", "is not JSON (syntax error at byte 11)"},
      {"{\"schema_version\": 1e400}", "is not JSON (a number out of range)"},
      {"{\"units\": [-1e999]}", "is not JSON (a number out of range)"},
      {nested, "is not a report (JSON nested more than 32 deep)"},
      {"[]", "is not a report (not a JSON object)"},
      {"null", "is not a report (not a JSON object)"},
      {"{}", "is malformed: /schema_version is missing"},
      {"{\"schema_version\": \"1\"}", "is malformed: /schema_version is not a whole number"},
      {"{\"schema_version\": 2}", "has schema_version 2, this plugin reads 1"},
      {"{\"schema_version\": -1}", "has schema_version -1, this plugin reads 1"},
      {"{\"schema_version\": 1}", "is malformed: /started_at is missing"},
  };
  for (const auto& c : cases) {
    Result<Report> report = ParseReport(c.text);
    // Only the first 40 bytes of a case are printed, since one case is 100000 bytes long.
    ASSERT_FALSE(report.ok()) << c.text.substr(0, 40);
    EXPECT_EQ(report.error().text(), c.error) << c.text.substr(0, 40);
  }
}

TEST(ReportParser, RefusesAFieldOfTheWrongTypeOrValueNamingIt) {
  // ended_at at 11:58 is one minute before started_at at 11:59. expires_at on 30 February has the
  // form of a time but names no such day. restarts allows up to the largest unsigned 64-bit number
  // and refuses -1 and 1.5.
  const struct {
    json::json_pointer field;
    json value;  // null: the field is removed
    std::string error;
  } cases[] = {
      {json::json_pointer("/ended_at"), "2026-12-17 11:59:01", "/ended_at is not an RFC 3339 time in UTC"},
      {json::json_pointer("/ended_at"), "2026-12-17T11:58:00Z", "/ended_at comes before /started_at"},
      {json::json_pointer("/disk"), true, "/disk is not an object"},
      {json::json_pointer("/disk/ok"), 1, "/disk/ok is not true or false"},
      {json::json_pointer("/listing/grep_error"), 1, "/listing/grep_error is not a string"},
      {json::json_pointer("/units"), "x", "/units is not an array"},
      {json::json_pointer("/units/0"), 7, "/units/0 is not an object"},
      {json::json_pointer("/units/0/unit"), nullptr, "/units/0/unit is missing"},
      {json::json_pointer("/units/0/status"), "stopped", "/units/0/status is not running, not-running or unknown"},
      {json::json_pointer("/units/0/state"), "sleeping",
       "/units/0/state is not a state of systemd that the report names"},
      {json::json_pointer("/units/0/restarts"), -1,
       "/units/0/restarts is not a whole number from 0 to 18446744073709551615"},
      {json::json_pointer("/units/0/restarts"), 1.5,
       "/units/0/restarts is not a whole number from 0 to 18446744073709551615"},
      {json::json_pointer("/units/0/active_since"), 0, "/units/0/active_since is not a string"},
      {json::json_pointer("/units/0/configured"), "yes", "/units/0/configured is not true or false"},
      {json::json_pointer("/units/0/probe/reachable"), nullptr, "/units/0/probe/reachable is missing"},
      {json::json_pointer("/units/0/probe/server"), json::array(), "/units/0/probe/server is not a string"},
      {json::json_pointer("/units/0/probe/http_status"), 99,
       "/units/0/probe/http_status is not a whole number from 100 to 999"},
      {json::json_pointer("/units/0/probe/certificate/verified"), "true",
       "/units/0/probe/certificate/verified is not true or false"},
      {json::json_pointer("/units/0/probe/certificate/expires_at"), "2027-02-30T00:00:00Z",
       "/units/0/probe/certificate/expires_at is not an RFC 3339 time in UTC"},
  };
  for (const auto& c : cases) {
    json report = MinimalReport();
    // A null value marks removal, so no case here sets a field to JSON null. The erase goes
    // through the parent object and the pointer's last token.
    if (c.value.is_null()) {
      report[c.field.parent_pointer()].erase(c.field.back());
    } else {
      report[c.field] = c.value;
    }
    Result<Report> parsed = ParseReport(report.dump());
    ASSERT_FALSE(parsed.ok()) << c.field.to_string();
    EXPECT_EQ(parsed.error().text(), "is malformed: " + c.error);
  }
}

// What nodeprobe-metrics never writes: a key twice (in a field read or not),
// a NUL byte after the document, more values than the bound, facts that
// contradict each other. Text that is not JSON is told as such first.
TEST(ReportParser, RefusesWhatTheWriterNeverWrites) {
  const std::string report = MinimalReport().dump();
  // Repeats the first member with the given key right after itself, from the quoted key to the
  // next ',' or '}'. So "serial":"" becomes "serial":"","serial":"". It fits members whose value
  // holds neither byte.
  auto twice = [&report](const std::string& field) {
    const size_t at = report.find("\"" + field + "\"");
    const size_t end = report.find_first_of(",}", at);
    return report.substr(0, end) + "," + report.substr(at, end - at) + report.substr(end);
  };
  auto changed = [](const char* pointer, json value) {
    json text = MinimalReport();
    text[json::json_pointer(pointer)] = std::move(value);
    return text.dump();
  };
  // One array of kMaxReportValues + 1 zeros, which alone passes the bound.
  std::string wide = "{\"schema_version\": 1, \"x\": [0";
  for (size_t i = 0; i < kMaxReportValues; ++i) wide += ",0";
  // The 300-byte prefix stops inside the object, so its error points at byte 301, one past the
  // end. The NUL after a whole report is reported at its own byte, report.size() + 1.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {twice("reachable"), "is malformed: /units/0/probe/reachable is given twice"},
      {twice("serial"), "is malformed: /units/0/probe/certificate/serial is given twice"},
      {twice("schema_version"), "is malformed: /schema_version is given twice"},
      {twice("reachable").substr(0, 300), "is not JSON (syntax error at byte 301)"},
      {report + std::string(1, '\0') + report,
       "is not JSON (syntax error at byte " + std::to_string(report.size() + 1) + ")"},
      {std::string("{\"schema_version\":\0 1}", 22), "is not JSON (syntax error at byte 19)"},
      {wide + "]}", "is not a report (more than 524288 JSON values)"},
      {changed("/units/0/configured", false), "is malformed: /units/0/configured is false with a probe"},
      {changed("/listing/no_runner_units", true),
       "is malformed: /listing/no_runner_units is true without a grep_error"},
      {changed("/listing", {{"ok", true}, {"grep_error", "exit status 1"}, {"no_runner_units", true}}),
       "is malformed: /listing/no_runner_units is true with units listed"},
  };
  for (const auto& c : cases) {
    Result<Report> parsed = ParseReport(c.text);
    ASSERT_FALSE(parsed.ok()) << c.error;
    EXPECT_EQ(parsed.error().text(), c.error);
  }
  // The consistent form of those facts, a grep_error with no_runner_units true and no units
  // listed, is accepted.
  json none = MinimalReport();
  none["listing"] = {{"ok", true}, {"grep_error", "exit status 1"}, {"no_runner_units", true}};
  none["units"] = json::array();
  Result<Report> parsed = ParseReport(none.dump());
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  EXPECT_TRUE(parsed->listing->noRunnerUnits);
}

}  // namespace
}  // namespace nodeprobe::plugin
