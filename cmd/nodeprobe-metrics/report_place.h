#pragma once

#include <string>

#include "common/result.h"
#include "options.h"

namespace nodeprobe {

/// The path of the file at place: its directory and its name joined.
std::string PathOf(const FilePlace& place);

/// Refuses a JSON report that node_exporter would read as metrics: one that
/// would replace the metrics file, however its path is spelt (with ".", ".."
/// or a symbolic link on the way), or any other file ending in ".prom" in
/// the metrics file's directory, every one of which node_exporter reads. The
/// directories are compared as the file system has them (device and inode),
/// so a directory that cannot be looked at matches none. The error names
/// both paths.
Error CheckReportPlace(const FilePlace& metrics, const FilePlace& report);

}  // namespace nodeprobe
