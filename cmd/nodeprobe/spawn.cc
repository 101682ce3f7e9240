// Placeholder; replaced by the real implementation.
#include "spawn.h"
Error SpawnAndCollect(const std::string&, const std::vector<std::string>&, Buffer*, Buffer*, Buffer*) { return Error::Of("not built yet"); }
