#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "check_run.h"

namespace nodeprobe::plugin {

/// Runs `check` on a thread of its own and waits for it at most `limit`.
/// Returns what it returned, or nothing when the limit passed first. The
/// thread is then left where it is (a read from a hung file system waits
/// for a fatal signal only, so no handler could end it) and the caller is
/// to end the process at once with std::_Exit, which ends that thread too.
/// `check` must own what it uses. When no thread can be started, runs
/// `check` here, without a limit.
std::optional<PluginOutput> RunWithin(std::chrono::milliseconds limit, std::function<PluginOutput()> check);

}  // namespace nodeprobe::plugin
