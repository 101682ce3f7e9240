#pragma once

#include <string>
#include <vector>

#include "buffer.h"
#include "error.h"

/// Starts the program at `path` with argv (argv[0] included) and the
/// inherited environment, feeds it `in` (null: /dev/null) while collecting
/// its standard output and error into `out` and `err` (null: discarded), and
/// waits until it has exited and both outputs have ended.
Error SpawnAndCollect(const std::string& path, const std::vector<std::string>& argv, Buffer* in,
                      Buffer* out, Buffer* err);
