/*
 * Reads Prometheus text exposition line by line into an Exposition. Comment lines are checked for
 * their form, and TYPE values are recorded. Sample lines are split into a name, optional labels in
 * braces and a number. The readers take a string_view by reference and consume what they parse, so
 * each caller checks what remains. The first line that is not understood stops parsing and is kept
 * in error. SampleKey builds the same key the parser stores, so tests can look samples up by it.
 */
#include "exposition.h"

#include <cstdlib>
#include <optional>

namespace nodeprobe {

namespace {

// Digits are allowed only after the first character, so "2x" yields no name.
bool NameChar(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (!first && c >= '0' && c <= '9');
}

std::optional<std::string> ReadName(std::string_view& line) {
  size_t n = 0;
  while (n < line.size() && NameChar(line[n], n == 0)) ++n;
  if (n == 0) return std::nullopt;
  std::string name(line.substr(0, n));
  line.remove_prefix(n);
  return name;
}

// A quoted label value; only \\, \" and \n are escapes.
std::optional<std::string> ReadValue(std::string_view& line) {
  if (line.empty() || line[0] != '"') return std::nullopt;
  std::string value;
  // Starts after the opening quote. A raw newline, an unknown escape or reaching the end before
  // the closing quote all fail.
  for (size_t i = 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      line.remove_prefix(i + 1);
      return value;
    }
    if (c == '\n') return std::nullopt;
    if (c != '\\') {
      value += c;
      continue;
    }
    // A backslash as the last character has nothing to escape.
    if (++i == line.size()) return std::nullopt;
    switch (line[i]) {
      case '\\':
        value += '\\';
        break;
      case '"':
        value += '"';
        break;
      case 'n':
        value += '\n';
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::map<std::string, std::string>> ReadLabels(std::string_view& line) {
  std::map<std::string, std::string> labels;
  // A missing brace means no labels, not an error: "up 1" gives an empty map.
  if (line.empty() || line[0] != '{') return labels;
  line.remove_prefix(1);
  while (!line.empty() && line[0] != '}') {
    std::optional<std::string> name = ReadName(line);
    if (!name || line.empty() || line[0] != '=') return std::nullopt;
    line.remove_prefix(1);
    std::optional<std::string> value = ReadValue(line);
    // A label named twice makes the sample unreadable.
    if (!value || !labels.emplace(*name, *value).second) return std::nullopt;
    // The comma is optional, so a trailing comma before the closing brace is accepted.
    if (!line.empty() && line[0] == ',') line.remove_prefix(1);
  }
  // Running out of text before the closing brace fails.
  if (line.empty()) return std::nullopt;
  line.remove_prefix(1);
  return labels;
}

bool ReadComment(std::string_view line, Exposition& out) {
  for (const char* kind : {"# HELP ", "# TYPE "}) {
    if (!line.starts_with(kind)) continue;
    // Both prefixes are seven characters long.
    line.remove_prefix(7);
    std::optional<std::string> name = ReadName(line);
    if (!name || line.empty() || line[0] != ' ') return false;
    // kind[2] is 'T' only for TYPE; HELP text is checked but not stored.
    if (kind[2] == 'T') out.types[*name] = std::string(line.substr(1));
    return true;
  }
  // Any other line starting with # is a plain comment.
  return line.starts_with("#");
}

bool ReadSample(std::string_view line, Exposition& out) {
  std::optional<std::string> name = ReadName(line);
  if (!name) return false;
  std::optional<std::map<std::string, std::string>> labels = ReadLabels(line);
  if (!labels || line.empty() || line[0] != ' ') return false;
  std::string number(line.substr(1));
  char* end = nullptr;
  double value = std::strtod(number.c_str(), &end);
  // strtod must consume the whole rest, so "1 123" (a value followed by a timestamp) fails.
  if (number.empty() || *end != '\0') return false;
  // A second sample with the same key is an error.
  return out.samples.emplace(SampleKey(*name, *labels), value).second;
}

}  // namespace

std::string SampleKey(const std::string& name, const std::map<std::string, std::string>& labels) {
  if (labels.empty()) return name;
  std::string key = name + "{";
  // The map iterates labels in name order, so {b="2",a="1"} gives x{a="1",b="2"}. Values are
  // inserted as they are, without re-escaping.
  for (const auto& [label, value] : labels) key += (key.back() == '{' ? "" : ",") + label + "=\"" + value + "\"";
  return key + "}";
}

Exposition ParseExposition(std::string_view text) {
  Exposition out;
  // Setting the error here stops the loop before any line is read.
  if (!text.empty() && !text.ends_with('\n')) out.error = "no line end at the end";
  while (!text.empty() && out.error.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Blank lines are skipped.
    if (line.empty()) continue;
    bool understood = line[0] == '#' ? ReadComment(line, out) : ReadSample(line, out);
    if (!understood) out.error = std::string(line);
  }
  return out;
}

std::map<std::string, std::string> UnitServer(const std::string& unit, const std::string& server) {
  return {{"unit", unit}, {"server", server}};
}

}  // namespace nodeprobe
