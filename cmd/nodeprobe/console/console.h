#pragma once

#include <string_view>

namespace nodeprobe {

/// Writes one message to standard output in a single unbuffered write (retried
/// on partial writes and interruptions), so nothing is lost if the process ends
/// early. Returns false once standard output has gone away; later messages are
/// then dropped.
bool Print(std::string_view message);

/// Writes one message to standard error the same way; false when it could
/// not be written.
bool PrintError(std::string_view message);

/// True once a write to standard output has failed.
bool OutputLost();

/// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where they were
/// closed), so that no pipe or socket of ours can land on them, and ignores
/// SIGPIPE so that a vanished reader shows as a write error.
void PrepareStandardStreams();

}  // namespace nodeprobe
