// The split of the runner-service listing (grep's output) into unit names.

#include <cstdint>
#include <string>

#include "checks/check_sequence.h"
#include "fuzz_input.h"

using namespace nodeprobe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view listing(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> units = RunnerServices(listing);

  // Every name is one whole non-empty line, and the names joined again give
  // the listing without its empty lines.
  std::string joined;
  for (const std::string& unit : units) {
    FUZZ_CHECK(!unit.empty());
    FUZZ_CHECK(unit.find('\n') == std::string::npos);
    joined += unit + "\n";
  }
  std::string expected;
  bool lineStart = true;
  for (char c : listing) {
    if (c == '\n' && lineStart) continue;
    expected += c;
    lineStart = c == '\n';
  }
  if (!expected.empty() && expected.back() != '\n') expected += '\n';
  FUZZ_CHECK(joined == expected);
  return 0;
}
