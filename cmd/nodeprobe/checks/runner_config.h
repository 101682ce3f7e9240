#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nodeprobe {

/// The runner name in a unit name: from the first "be-" up to just before the
/// first ".service". Nothing when either is missing or they are out of order.
std::optional<std::string> RunnerName(std::string_view runnerService);

/// The configuration file of the runner named serviceName.
std::string RunnerConfigPath(std::string_view serviceName);

/// The server address in the collected `url` lines: everything from the first
/// "http" to the end, untrimmed. Nothing when there is no "http".
std::optional<std::string> ServerAddress(std::string_view urlLines);

/// The address probed for a server address: buildUrl with every "\n" removed
/// (nothing else touched), followed by the storage endpoint for linux/amd64.
std::string StorageProbeAddress(std::string_view buildUrl);

/// Whether path exists, following symbolic links: true when it does, false
/// when it or a directory on the way is missing, and an error (which means it
/// cannot be told to exist) for any other failure of the status query.
Result<bool> PathExists(const std::string& path);

/// How a caller asks whether a path exists, with PathExists' answer:
/// PathExists itself in the shipped commands.
using PathCheck = std::function<Result<bool>(const std::string& path)>;

}  // namespace nodeprobe
