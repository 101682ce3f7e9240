#pragma once

#include <string>
#include <vector>

#include "buffer.h"
#include "error.h"

/// Starts the program at `path` with argv (argv[0] included) and the
/// inherited environment, feeds it `in` (null: /dev/null) while collecting
/// its standard output and error into `out` and `err` (null: discarded), and
/// waits until it has exited and both outputs have ended. The child gets only
/// descriptors 0-2, default signal dispositions and an empty signal mask.
/// Expects SIGPIPE to be ignored in this process (PrepareStandardStreams), so
/// that a child leaving its input unread shows as a broken pipe, not a crash.
Error SpawnAndCollect(const std::string& path, const std::vector<std::string>& argv, Buffer* in,
                      Buffer* out, Buffer* err);
