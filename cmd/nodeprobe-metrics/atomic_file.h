#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "result.h"

namespace nodeprobe {

/// Replaces directory/name with content so that a reader sees either the old
/// file or the whole new one, never a part: the content goes to a hidden
/// temporary file in the same directory (whose name does not end like the
/// target's), is written in full and synced, gets mode, and is then renamed
/// over the target. The directory is opened once, and refused when it is a
/// symbolic link; every step then goes through that descriptor, so a link
/// swapped in on the way cannot send the file elsewhere. On any failure the
/// temporary file is removed, the target is left as it was, and the error
/// names the file and the cause; on a fatal signal (see fatal_signals.h) the
/// temporary file is removed too.
Error ReplaceFileAtomically(const std::string& directory, const std::string& name, std::string_view content,
                            mode_t mode);

}  // namespace nodeprobe
