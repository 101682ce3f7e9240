#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nodeprobe {

/// One option that a command takes: its long name (without "--"), its short
/// letter or, for none, a number above 255 that tells it apart, and whether
/// it takes a value.
struct OptionSpec {
  const char* name;
  int id;
  bool takesValue;
};

/// What a scan of the arguments met, in their order.
struct OptionEvent {
  enum class Kind {
    Option,        // an option, with its value when it takes one
    MissingValue,  // an option that takes a value, last with none after it
    Unknown,       // no option, a start shared by several, or a value for one that takes none
    Separator,     // "--": operands follow, if any
    Operand,       // the first argument that is no option
    End,           // no argument left
  };
  Kind kind;
  int id = 0;         // the option's, for Option and MissingValue
  std::string value;  // for Option
  /// The argument it was read from, as given: "--name=value", "--name",
  /// "-x", or a group of short letters ("-hV") for each letter in it.
  std::string word;
};

/// Scans the arguments after the program name by getopt_long(3), stopping
/// at the first operand rather than moving it: a long option as --name
/// value, --name=value or any start of its name that no other shares; a short
/// one as -x value or -xvalue, several without values grouped. The events
/// are in the arguments' order, and the last of them, and no other, is one of
/// End, Operand, Unknown or MissingValue. Each caller decides what to accept
/// (a spelling, a value) and how to word a refusal. Uses getopt_long's
/// global state, so scans must not overlap (one thread at a time), and
/// prints nothing itself.
std::vector<OptionEvent> ScanOptions(std::span<const OptionSpec> options, const std::vector<std::string>& arguments);

/// A row of a command's table of options: the option, and what reads its
/// value (empty for an option without one) into the command's options.
template <typename Options>
struct OptionRow {
  OptionSpec spec;
  Error (*read)(std::string_view value, Options& options);
};

/// Scans the arguments for the options of a table.
template <typename Options, std::size_t N>
std::vector<OptionEvent> ScanOptions(const OptionRow<Options> (&rows)[N], const std::vector<std::string>& arguments) {
  std::vector<OptionSpec> specs;
  for (const OptionRow<Options>& row : rows) specs.push_back(row.spec);
  return ScanOptions(specs, arguments);
}

/// The row of the option a scan of rows named by its id.
template <typename Options, std::size_t N>
const OptionRow<Options>& RowOf(const OptionRow<Options> (&rows)[N], int id) {
  for (const OptionRow<Options>& row : rows) {
    if (row.spec.id == id) return row;
  }
  return rows[0];  // a scan of rows names only their ids
}

}  // namespace nodeprobe
