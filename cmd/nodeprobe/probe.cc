// Placeholder; replaced by the real implementation.
#include "probe.h"
Error Probe(const std::string&, const ProbeSettings&) { return Error::Of("not built yet"); }
const ProbeSettings& ProcessProbeSettings() { static ProbeSettings s; return s; }
