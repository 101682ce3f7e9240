#include "common/option_scan.h"

#include <getopt.h>

namespace nodeprobe {

namespace {

using Kind = OptionEvent::Kind;

// '+': stop at the first operand rather than move it to the end; ':': tell a
// missing value apart from an unknown option.
std::string ShortOptions(std::span<const OptionSpec> options) {
  std::string letters = "+:";
  for (const OptionSpec& spec : options) {
    if (spec.id > 255) continue;
    letters += static_cast<char>(spec.id);
    if (spec.takesValue) letters += ':';
  }
  return letters;
}

std::vector<option> LongOptions(std::span<const OptionSpec> options) {
  std::vector<option> table;
  for (const OptionSpec& spec : options) {
    table.push_back({spec.name, spec.takesValue ? required_argument : no_argument, nullptr, spec.id});
  }
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

}  // namespace

std::vector<OptionEvent> ScanOptions(std::span<const OptionSpec> options, const std::vector<std::string>& arguments) {
  const std::string letters = ShortOptions(options);
  const std::vector<option> longOptions = LongOptions(options);
  // getopt_long reads a C argv behind a program name; with '+' it never
  // reorders the words, so words[i] stays the argument it reads.
  std::vector<std::string> words{"-"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  std::vector<OptionEvent> events;
  optind = 0;  // a fresh scan, glibc's own state included
  opterr = 0;  // the callers word the refusals
  for (;;) {
    // The argument being read: optind moves past a group of letters only
    // after its last one, and past an option's value with the option.
    const int at = optind == 0 ? 1 : optind;
    const int id = getopt_long(argc, argv.data(), letters.c_str(), longOptions.data(), nullptr);
    if (id == -1) {
      if (optind > at) events.push_back({Kind::Separator, 0, "", words[at]});
      events.push_back(optind < argc ? OptionEvent{Kind::Operand, 0, "", words[optind]}
                                     : OptionEvent{Kind::End, 0, "", ""});
      return events;
    }
    if (id == ':') {
      events.push_back({Kind::MissingValue, optopt, "", words[at]});
      return events;
    }
    if (id == '?') {
      events.push_back({Kind::Unknown, 0, "", words[at]});
      return events;
    }
    events.push_back({Kind::Option, id, optarg ? optarg : "", words[at]});
  }
}

}  // namespace nodeprobe
