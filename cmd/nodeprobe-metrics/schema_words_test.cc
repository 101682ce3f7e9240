// The shipped schema of the JSON report names the values that the report
// gives by a word with the same words, in the same order, as the writer and
// the plugin use.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/report_words.h"

namespace nodeprobe {

namespace {

// In the order written, as the phases' keys are.
using Json = nlohmann::ordered_json;

Json Schema() {
  std::ifstream in(std::string(NODEPROBE_SOURCE_DIR) + "/packaging/report.schema.json");
  return Json::parse(in);
}

template <typename Row, std::size_t N>
std::vector<std::string> Words(const Row (&table)[N], std::size_t skip = 0) {
  std::vector<std::string> words;
  for (std::size_t i = skip; i < N; ++i) words.emplace_back(table[i].word);
  return words;
}

TEST(SchemaWords, EnumerationsAreTheReportsWords) {
  const Json schema = Schema();
  const auto& unit = schema.at("$defs").at("unit").at("properties");
  const auto& probe = schema.at("$defs").at("probe").at("properties");
  EXPECT_EQ(unit.at("status").at("enum").get<std::vector<std::string>>(), Words(kUnitStatusWords));
  EXPECT_EQ(unit.at("state").at("enum").get<std::vector<std::string>>(), Words(kRunnerUnitStateWords));
  // A reachable server has no reason: "none" is never written.
  EXPECT_EQ(probe.at("reason").at("enum").get<std::vector<std::string>>(), Words(kProbeFailureWords, 1));
  std::vector<std::string> phases;
  for (const auto& phase : probe.at("phase_seconds").at("properties").items()) phases.push_back(phase.key());
  EXPECT_EQ(phases, Words(kProbePhaseWords));
  for (const auto& [step, word] : kHostStepWords) {
    EXPECT_TRUE(schema.at("properties").contains(std::string(word))) << word;
  }
}

}  // namespace

}  // namespace nodeprobe
