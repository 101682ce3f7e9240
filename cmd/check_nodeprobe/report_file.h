#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"
#include "plugin_bounds.h"

namespace nodeprobe::plugin {

/// Where the shipped nodeprobe-metrics service writes its report.
inline constexpr char kDefaultReportPath[] = "/var/lib/nodeprobe/report.json";

/// Reads the whole report file, at most maxBytes of it. Never blocks on a
/// FIFO or device: only a regular file is read. Fails with a text naming
/// the file (as safe text, see safe_text.h): "no report at PATH", "cannot read the report PATH: permission
/// denied", "the report PATH is not a regular file", "the report PATH is
/// larger than 16 MiB", "the report PATH is empty".
Result<std::string> ReadReportFile(const std::string& path, std::size_t maxBytes);

}  // namespace nodeprobe::plugin
