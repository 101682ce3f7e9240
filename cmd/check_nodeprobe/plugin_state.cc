#include "plugin_state.h"

namespace nodeprobe::plugin {

namespace {

// UNKNOWN ranks below WARNING: a host with a known fault pages for the fault,
// not for the part of the report that could not be read.
int Rank(PluginState state) {
  switch (state) {
    case PluginState::Ok:
      return 0;
    case PluginState::Unknown:
      return 1;
    case PluginState::Warning:
      return 2;
    case PluginState::Critical:
      return 3;
  }
  return 1;
}

}  // namespace

int ExitStatus(PluginState state) { return static_cast<int>(state); }

std::string_view StateName(PluginState state) {
  switch (state) {
    case PluginState::Ok:
      return "OK";
    case PluginState::Warning:
      return "WARNING";
    case PluginState::Critical:
      return "CRITICAL";
    case PluginState::Unknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

bool IsWorse(PluginState a, PluginState b) { return Rank(a) > Rank(b); }

PluginState Worse(PluginState a, PluginState b) { return IsWorse(b, a) ? b : a; }

}  // namespace nodeprobe::plugin
