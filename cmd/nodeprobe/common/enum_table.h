#pragma once

// A table with one row for each value of an enumeration, in its order, so
// that a value finds its row by index.

#include <cstddef>

namespace nodeprobe {

/// True when row i of table holds value i in its key, for every i, and the
/// table ends with the row of last: checked in a static_assert, a value
/// added to the enumeration without its row does not compile.
template <typename Row, std::size_t N, typename Enum>
constexpr bool RowsInOrder(const Row (&table)[N], Enum Row::*key, Enum last) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i].*key != static_cast<Enum>(i)) return false;
  }
  return N == static_cast<std::size_t>(last) + 1;
}

}  // namespace nodeprobe
