#pragma once

#include <sys/types.h>

namespace nodeprobe {

/// True once the process with this id is gone or a zombie, within a generous
/// bound (five seconds): for checking that a stopped run left nothing behind.
bool ProcessEnds(pid_t pid);

}  // namespace nodeprobe
