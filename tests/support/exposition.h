#pragma once

#include <map>
#include <string>
#include <string_view>

namespace nodeprobe {

/// The samples of a text in the Prometheus text exposition format, read back
/// independently of the code that wrote it: each keyed by its name and its
/// labels in name order with their values unescaped, as
/// `name{label="value",...}` (or the bare name), mapped to its value.
/// Comment lines are checked only for their form.
struct Exposition {
  std::map<std::string, double> samples;
  std::map<std::string, std::string> types;  // metric name -> TYPE
  std::string error;                         // the first line that is not understood
};

Exposition ParseExposition(std::string_view text);

/// The key of a sample as ParseExposition makes it, from unescaped values.
std::string SampleKey(const std::string& name, const std::map<std::string, std::string>& labels = {});

/// The labels of a runner's per-server samples.
std::map<std::string, std::string> UnitServer(const std::string& unit, const std::string& server);

}  // namespace nodeprobe
