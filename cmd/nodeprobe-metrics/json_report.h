#pragma once

#include <string>

#include "run_record.h"
#include "run_summary.h"

namespace nodeprobe {

/// The record of a run and what the run adds as one JSON document, in the
/// shape of the shipped schema (kReportSchemaVersion), in the reports' words
/// (report_words.h): the run, the disk and listing steps, and
/// every listed entry in listing order. A fact that was not found is left
/// out, never written as zero; states are words, times RFC 3339 in UTC;
/// every text from outside comes out as valid UTF-8, and an address only
/// with its user information masked. Ends with a line end.
std::string RenderJsonReport(const RunRecord& record, const RunSummary& run);

}  // namespace nodeprobe
