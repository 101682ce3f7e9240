/*
 * Runs the validation script under /usr/bin/python3 against the shipped schema, with its output
 * going to a scratch log. A zero status means no problems and yields an empty string; otherwise
 * the log text comes back.
 */
#include "report_schema.h"

#include "child_process.h"
#include "files.h"
#include "temp_dir.h"

namespace nodeprobe {

std::string ReportSchemaProblems(const std::string& path) {
  TempDir scratch;
  const std::string log = scratch.File("validate.log");
  const int status = RunToCompletion({"/usr/bin/python3", std::string(NODEPROBE_TEST_DATA) + "/validate_report.py",
                                      std::string(NODEPROBE_SOURCE_DIR) + "/packaging/report.schema.json", path},
                                     log);
  if (status == 0) return "";
  const std::string said = ReadFile(log);
  // When the script wrote nothing to the log, the status is reported instead; a status of 2, for
  // example, gives "the schema check exited with 2\n".
  return said.empty() ? "the schema check exited with " + std::to_string(status) + "\n" : said;
}

}  // namespace nodeprobe
