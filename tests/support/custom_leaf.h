#pragma once

#include <string>
#include <vector>

#include "tls_fixture.h"

namespace nodeprobe {

/// Signs with the root of pki a leaf certificate whose subject Common Name is
/// cn, carrying the given subjectAltName entries ("DNS:x", "IP:y"; none: no
/// such extension at all), valid for days from now. Returns the base path:
/// base + ".pem" and base + ".key". Throws when openssl fails.
std::string SignCustomLeaf(const TestPki& pki, const std::string& name, const std::string& cn,
                           const std::vector<std::string>& sans, int days);

}  // namespace nodeprobe
