// The runner name cut from a unit name and the server address taken from the
// `url` lines. Input: a unit name on the first line, the url lines after it.

#include <cstdint>
#include <string>

#include "checks/runner_config.h"
#include "fuzz_input.h"

using namespace nodeprobe;

namespace {

void CheckRunnerName(std::string_view unit) {
  std::optional<std::string> name = RunnerName(unit);
  size_t prefix = unit.find("be-");
  size_t suffix = unit.find(".service");
  bool inOrder = prefix != std::string_view::npos && suffix != std::string_view::npos && prefix <= suffix;
  if (!name) {
    FUZZ_CHECK(!inOrder);
    return;
  }
  FUZZ_CHECK(inOrder);
  FUZZ_CHECK(*name == unit.substr(prefix, suffix - prefix));
  FUZZ_CHECK(RunnerConfigPath(*name) == "/root/telmora/" + *name + "/runner/config/config.yml");
}

void CheckServerAddress(std::string_view urlLines) {
  std::optional<std::string> address = ServerAddress(urlLines);
  size_t start = urlLines.find("http");
  if (start == std::string_view::npos) {
    FUZZ_CHECK(!address);
    return;
  }
  FUZZ_CHECK(address);
  // Nothing is trimmed: the rest of the text, line ends and all.
  FUZZ_CHECK(*address == urlLines.substr(start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> fields = SplitFields(data, size, 2);
  CheckRunnerName(fields[0]);
  CheckRunnerName(fields[1]);
  CheckServerAddress(fields[1]);
  CheckServerAddress(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
