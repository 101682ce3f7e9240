#pragma once

#include <string_view>

#include "common/result.h"
#include "plugin_bounds.h"
#include "report.h"

namespace nodeprobe::plugin {

/// Reads a JSON report in one pass over its text, building no tree: what it
/// keeps is the Report and, for each object open at the time, the keys seen
/// so far, so its memory follows what it reads, and running out of memory
/// throws std::bad_alloc and nothing else.
///
/// Fails, with a text that says which and goes after "the report FILE ",
/// for text that is not JSON ("is not JSON (syntax error at byte 17)"; a NUL
/// byte anywhere is one), JSON nested deeper than kMaxReportNesting or with
/// more than kMaxReportValues values ("is not a report (...)"), a
/// schema_version other than kReportSchemaVersion ("has schema_version 2,
/// this plugin reads 1"), and a document that nodeprobe-metrics does not
/// write: a key twice in one object, anywhere ("is malformed:
/// /units/0/probe/reachable is given twice"), a field the plugin reads
/// missing or of the wrong type or value ("is malformed: /units/3/restarts
/// is not a whole number from 0 to ..."), facts that contradict each other
/// (configured true without a probe or false with one, no runner units with
/// units listed or without the grep error, an end before the start). The order of precedence is
/// that one: text that is not JSON is told as such whatever else is wrong
/// in it, and of the other problems the first met is told. Fields it does
/// not read are checked for nothing but their syntax and duplicate keys.
Result<Report> ParseReport(std::string_view text);

}  // namespace nodeprobe::plugin
