#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command/exit_result.h"
#include "common/bounds.h"
#include "common/buffer.h"
#include "common/result.h"

namespace nodeprobe {

/// Starts the program at `path` with argv (argv[0] included) and the
/// inherited environment, in a process group of its own, feeds it `in` (null:
/// /dev/null) while collecting its standard output and error into `out` and
/// `err` (null: discarded), and waits until it has exited and both outputs
/// have ended, within `limits`. The child gets only descriptors 0-2, default
/// signal dispositions and an empty signal mask.
///
/// Past the time limit the process group is killed and the run fails with
/// "signal: killed (time limit of 120s passed)"; an output over its limit
/// keeps the bytes up to it, the process group is killed and the run fails
/// with, e.g., "read standard output: more than 64 MiB".
///
/// While the child runs, its process group is registered to be killed on a
/// fatal signal to this process (InstallFatalSignalHandlers), and forgotten
/// again before the child is reaped.
///
/// Expects SIGPIPE to be ignored in this process (PrepareStandardStreams), so
/// that a child leaving its input unread shows as a broken pipe, not a crash.
///
/// `ended`, when given, is set to how the child ended once it was reaped (a
/// child killed for its time limit shows the signal), and left alone when
/// no child was started or reaped.
Error SpawnAndCollect(const std::string& path, const std::vector<std::string>& argv, Buffer* in, Buffer* out,
                      Buffer* err, const CommandLimits& limits = {}, std::optional<ExitResult>* ended = nullptr);

}  // namespace nodeprobe
