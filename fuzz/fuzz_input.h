#pragma once

// Small helpers shared by the fuzz targets.

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

/// Splits the input at its first count-1 line ends into count fields; missing
/// fields are empty and the last one keeps any further line ends. Seeds stay
/// readable as text files, one field per line.
inline std::vector<std::string_view> SplitFields(const uint8_t* data, size_t size, size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < count) {
    size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  fields.push_back(rest);
  fields.resize(count);
  return fields;
}

/// Stops the run with a message when an invariant does not hold; libFuzzer
/// then keeps the input that broke it.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
