#pragma once

#include <string_view>

#include "report.h"
#include "result.h"

namespace nodeprobe::plugin {

/// Deepest nesting of arrays and objects that is read; a report nests five
/// deep, and the bound keeps a file of brackets from costing hundreds of MiB.
inline constexpr int kMaxReportNesting = 32;

/// Reads a JSON report. Fails, with a text that says which and goes after
/// "the report FILE ", for text that is not JSON ("is not JSON (syntax error
/// at byte 17)"), JSON nested deeper than kMaxReportNesting, a
/// schema_version other than kReportSchemaVersion ("has schema_version 2,
/// this plugin reads 1"), a document without a field the plugin reads or
/// with one of the wrong type or value ("is malformed: /units/3/restarts is
/// not a whole number from 0 to ..."), and one that ends before it starts.
/// Fields it does not read are not looked at.
Result<Report> ParseReport(std::string_view text);

}  // namespace nodeprobe::plugin
