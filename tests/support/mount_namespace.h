#pragma once

#include <string>

namespace nodeprobe {

/// Moves this process, once, into a private mount namespace with private
/// propagation: every mount made after this stays inside the process and its
/// children. Empty on success, else why not (the same answer on every call).
/// Must first be called while the process has a single thread.
const std::string& EnterPrivateMountNamespace();

}  // namespace nodeprobe
