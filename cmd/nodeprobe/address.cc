// Placeholder; replaced by the real implementation.
#include "address.h"
ParsedAddress ParseHttpAddress(std::string_view) { return {{}, Error::Of("not built yet")}; }
ParsedAddress ResolveLocation(const HttpAddress&, std::string_view) { return {{}, Error::Of("not built yet")}; }
std::string RefererFor(const HttpAddress&, const HttpAddress&) { return {}; }
std::string RedactPassword(std::string_view t) { return std::string(t); }
