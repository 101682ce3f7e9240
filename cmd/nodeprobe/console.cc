// Placeholder; replaced by the real implementation.
#include "console.h"
#include <unistd.h>
bool Print(std::string_view m) { return write(1, m.data(), m.size()) >= 0; }
bool OutputLost() { return false; }
void PrepareStandardStreams() {}
