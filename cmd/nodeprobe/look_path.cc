// Placeholder; replaced by the real implementation.
#include "look_path.h"
LookPathResult LookPath(std::string_view name, const char*) { return {std::string(name), {}}; }
