#pragma once
#pragma GCC system_header

// The C library's <spawn.h> (posix_spawn and friends). Our own spawn.h sits
// on the include path ahead of it, so reach past it explicitly.
#include_next <spawn.h>
