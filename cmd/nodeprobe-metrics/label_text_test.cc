#include "label_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A cut never splits a character, and counts the replacements' bytes.
TEST(ValidUtf8Prefix, CutsAtACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    size_t maxBytes;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"abc", 3, "abc"},
           {"abcd", 3, "abc"},
           {"a" + euro, 3, "a"},  // the euro sign would end past the limit
           {"a" + euro, 4, "a" + euro},
           {"a\xFF", 3, "a"},  // the replacement takes three bytes
           {"a\xFF", 4, "a" + r},
           {"", 0, ""},
       }) {
    EXPECT_EQ(ValidUtf8Prefix(c.input, c.maxBytes), c.expected) << testing::PrintToString(c.input);
  }
}

}  // namespace

}  // namespace nodeprobe
