#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "common/bounds.h"
#include "common/result.h"

namespace nodeprobe {

/// Replaces directory/name with content so that a reader sees either the old
/// file or the whole new one, never a part: the content goes to a hidden
/// temporary file in the same directory, named "." + name + "." and six
/// random letters or digits (so it never ends like the target), is written
/// in full and synced, gets mode, and is then renamed over the target. The
/// directory is opened once, and refused when it is a symbolic link; every
/// step then goes through that descriptor, so a link swapped in on the way
/// cannot send the file elsewhere. On any failure the temporary file is
/// removed, the target is left as it was, and the error names the file and
/// the cause; on a fatal signal (see fatal_signals.h) the temporary file is
/// removed too.
///
/// A run killed outright (SIGKILL, a crash) cannot remove its temporary
/// file, so each call first removes the temporary files of name's pattern
/// last written more than leftoverAge ago: regular files only, found
/// and removed through the same descriptor without following links; every
/// other entry is left alone. The standard age, kLeftoverFileAge, is longer
/// than any run of the shipped services can last, so no run still going
/// loses its file.
Error ReplaceFileAtomically(const std::string& directory, const std::string& name, std::string_view content,
                            mode_t mode, std::chrono::seconds leftoverAge = kLeftoverFileAge);

/// True when nothing at all is at directory's path, not even a dangling
/// link: the directory, or one of its parents, was never made. Anything
/// there, whatever it is, is not absent, and a path that cannot be looked
/// at (a parent that is a file or closed to us) is not absent either, so
/// that writing to it fails and says why.
bool DirectoryAbsent(const std::string& directory);

}  // namespace nodeprobe
