#pragma once

#include <string_view>

namespace nodeprobe::plugin {

/// A monitoring state; its value is the plugin's exit status.
enum class PluginState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

/// The exit status that stands for the state: 0, 1, 2 or 3.
int ExitStatus(PluginState state);

/// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
std::string_view StateName(PluginState state);

/// The worse of two states: CRITICAL over WARNING over UNKNOWN over OK.
PluginState Worse(PluginState a, PluginState b);

/// True when a is worse than b by the same order.
bool IsWorse(PluginState a, PluginState b);

}  // namespace nodeprobe::plugin
