#include "common/option_scan.h"

#include <gtest/gtest.h>

namespace nodeprobe {

namespace {

constexpr OptionSpec kOptions[] = {
    {"file", 'f', true},  {"quiet", 'q', false},      {"verbose", 'v', false},
    {"limit", 256, true}, {"limit-free", 257, false},
};

// The events in one line: an option as its id (a letter or a number), "=" and
// its value when it takes one, and the word it was read from in brackets.
std::string Shown(const std::vector<OptionEvent>& events) {
  std::string shown;
  for (const OptionEvent& event : events) {
    if (!shown.empty()) shown += ' ';
    const std::string id = event.id < 256 ? std::string(1, static_cast<char>(event.id)) : std::to_string(event.id);
    switch (event.kind) {
      case OptionEvent::Kind::Option:
        shown += id + (event.value.empty() ? "" : "=" + event.value);
        break;
      case OptionEvent::Kind::MissingValue:
        shown += "missing " + id;
        break;
      case OptionEvent::Kind::Unknown:
        shown += "unknown";
        break;
      case OptionEvent::Kind::Separator:
        shown += "separator";
        break;
      case OptionEvent::Kind::Operand:
        shown += "operand";
        break;
      case OptionEvent::Kind::End:
        shown += "end";
        break;
    }
    if (event.kind != OptionEvent::Kind::End) shown += "[" + event.word + "]";
  }
  return shown;
}

TEST(OptionScan, EventsInTheArgumentsOrderWithTheWordsTheyCameFrom) {
  const std::pair<std::vector<std::string>, const char*> kCases[] = {
      {{}, "end"},
      {{"--file", "a", "--file=b", "-f", "c", "-fd"}, "f=a[--file] f=b[--file=b] f=c[-f] f=d[-fd] end"},
      {{"--file", "--quiet"}, "f=--quiet[--file] end"},
      {{"--file="}, "f[--file=] end"},
      {{"-qv", "-vfx"}, "q[-qv] v[-qv] v[-vfx] f=x[-vfx] end"},
      // A start that one option alone has is that option; an exact name
      // wins over a longer one that it starts.
      {{"--fi", "a", "--q", "--limit", "1", "--limit-f"}, "f=a[--fi] q[--q] 256=1[--limit] 257[--limit-f] end"},
      {{"--quiet", "x", "--file", "y"}, "q[--quiet] operand[x]"},
      {{"-", "--quiet"}, "operand[-]"},
      {{"--quiet", "--", "--file"}, "q[--quiet] separator[--] operand[--file]"},
      {{"--"}, "separator[--] end"},
      {{"--quiet", "--file"}, "q[--quiet] missing f[--file]"},
      {{"-qf"}, "q[-qf] missing f[-qf]"},
      {{"--lim"}, "unknown[--lim]"},
      {{"--quiet=yes"}, "unknown[--quiet=yes]"},
      {{"--nothing", "--quiet"}, "unknown[--nothing]"},
      {{"-qx"}, "q[-qx] unknown[-qx]"},
      {{"-xq"}, "unknown[-xq]"},
      {{"-:"}, "unknown[-:]"},
      {{"-quiet"}, "q[-quiet] unknown[-quiet]"},
  };
  for (const auto& [arguments, events] : kCases) {
    EXPECT_EQ(Shown(ScanOptions(kOptions, arguments)), events) << testing::PrintToString(arguments);
  }
}

TEST(OptionScan, EachScanStartsAfresh) {
  // A scan that stopped inside a group of letters leaves glibc's place there.
  EXPECT_EQ(Shown(ScanOptions(kOptions, {"-qxv"})), "q[-qxv] unknown[-qxv]");
  EXPECT_EQ(Shown(ScanOptions(kOptions, {"-v"})), "v[-v] end");
  EXPECT_EQ(Shown(ScanOptions(kOptions, {"--quiet", "x"})), "q[--quiet] operand[x]");
  EXPECT_EQ(Shown(ScanOptions(kOptions, {"--quiet"})), "q[--quiet] end");
}

}  // namespace

}  // namespace nodeprobe
