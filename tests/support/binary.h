#pragma once

/// The nodeprobe binary built by this project.
inline const char* NodeprobeBinary() { return NODEPROBE_BINARY; }
