#include "label_text.h"

#include <gtest/gtest.h>

namespace nodeprobe {

namespace {

TEST(ValidUtf8, KeepsWellFormedTextAndReplacesEveryOtherByte) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> kCases[] = {
      {"plain-runner.service", "plain-runner.service"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\x80z", "a" + r + "z"},            // lone continuation byte
      {"a\xC3", "a" + r},                   // sequence cut short at the end
      {"\xE2\x82z", r + r + "z"},           // cut short before an ASCII byte
      {"\xC0\xAF", r + r},                  // overlong "/"
      {"\xE0\x80\xAF", r + r + r},          // overlong in three bytes
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xFF", r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [input, expected] : kCases) EXPECT_EQ(ValidUtf8(input), expected) << testing::PrintToString(input);
}

}  // namespace

}  // namespace nodeprobe
