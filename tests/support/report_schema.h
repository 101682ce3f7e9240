#pragma once

#include <string>

namespace nodeprobe {

/// What Debian's python3-jsonschema (run by /usr/bin/python3, whatever
/// python3 comes first on PATH) finds wrong with the JSON report at path
/// against the shipped schema, one problem a line: a report that cannot be
/// read or parsed, or each place where it breaks the schema. Empty when the
/// report holds to it.
std::string ReportSchemaProblems(const std::string& path);

}  // namespace nodeprobe
