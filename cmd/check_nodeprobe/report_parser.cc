#include "report_parser.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace nodeprobe::plugin {

namespace {

using nlohmann::json;

// Whether the text nests arrays and objects deeper than the bound, told
// before the tree is built: the tree costs tens of bytes for each level, so
// a hostile file of brackets would cost hundreds of MiB. Brackets inside
// strings do not count; the text's syntax is left to the parser.
bool NestsTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxReportNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The tree of the text, or why there is none.
Result<json> ParseTree(std::string_view text) {
  if (NestsTooDeep(text)) {
    return Error::Of("is not a report (JSON nested more than " + std::to_string(kMaxReportNesting) + " deep)");
  }
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::parse_error& error) {
    return Error::Of("is not JSON (syntax error at byte " + std::to_string(error.byte) + ")");
  } catch (const json::out_of_range&) {
    // The parser's one other refusal: a number beyond a double (406).
    return Error::Of("is not JSON (a number out of range)");
  } catch (const json::exception&) {
    return Error::Of("is not JSON");
  }
}

// Reads fields out of the tree and keeps the first problem it meets; a value
// read after a problem is a default that nobody uses.
class FieldReader {
 public:
  bool failed() const { return !problem_.empty(); }
  const std::string& problem() const { return problem_; }

  /// The member `name` of object, or nullptr (a problem when required).
  const json* Member(const json& object, std::string_view name, const std::string& where, bool required) {
    auto found = object.find(name);
    if (found != object.end()) return &*found;
    if (required) Fail(where + "/" + std::string(name), "is missing");
    return nullptr;
  }

  const json* Object(const json& object, std::string_view name, const std::string& where, bool required) {
    const json* value = Member(object, name, where, required);
    if (value && !value->is_object()) {
      Fail(where + "/" + std::string(name), "is not an object");
      return nullptr;
    }
    return value;
  }

  std::optional<std::string> String(const json& object, std::string_view name, const std::string& where,
                                    bool required) {
    const json* value = Member(object, name, where, required);
    if (!value) return std::nullopt;
    if (!value->is_string()) {
      Fail(where + "/" + std::string(name), "is not a string");
      return std::nullopt;
    }
    return value->get_ref<const std::string&>();
  }

  std::optional<bool> Boolean(const json& object, std::string_view name, const std::string& where, bool required) {
    const json* value = Member(object, name, where, required);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) {
      Fail(where + "/" + std::string(name), "is not true or false");
      return std::nullopt;
    }
    return value->get<bool>();
  }

  /// A whole number within [low, high].
  std::optional<std::uint64_t> Whole(const json& object, std::string_view name, const std::string& where,
                                     std::uint64_t low, std::uint64_t high) {
    const json* value = Member(object, name, where, false);
    if (!value) return std::nullopt;
    std::optional<std::uint64_t> number;
    if (value->is_number_unsigned()) {
      number = value->get<std::uint64_t>();
    } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
      number = static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    if (!number || *number < low || *number > high) {
      Fail(where + "/" + std::string(name),
           "is not a whole number from " + std::to_string(low) + " to " + std::to_string(high));
      return std::nullopt;
    }
    return number;
  }

  std::optional<Timestamp> Time(const json& object, std::string_view name, const std::string& where, bool required) {
    std::optional<std::string> text = String(object, name, where, required);
    if (!text) return std::nullopt;
    std::optional<Timestamp> time = ParseTimestamp(*text);
    if (!time) Fail(where + "/" + std::string(name), "is not an RFC 3339 time in UTC");
    return time;
  }

  void Fail(const std::string& where, std::string_view what) {
    if (problem_.empty()) problem_ = where + " " + std::string(what);
  }

 private:
  std::string problem_;
};

std::optional<UnitStatus> StatusNamed(std::string_view name) {
  if (name == "running") return UnitStatus::Running;
  if (name == "not-running") return UnitStatus::NotRunning;
  if (name == "unknown") return UnitStatus::Unknown;
  return std::nullopt;
}

std::optional<SystemdState> StateNamed(std::string_view name) {
  for (const SystemdStateName& entry : SystemdStateNames()) {
    if (std::string_view(entry.label) == name) return entry.state;
  }
  return std::nullopt;
}

std::optional<CertificateFacts> ReadCertificate(FieldReader& reader, const json& probe, const std::string& where) {
  const json* object = reader.Object(probe, "certificate", where, false);
  if (!object) return std::nullopt;
  const std::string here = where + "/certificate";
  CertificateFacts certificate;
  certificate.expiresAt = reader.Time(*object, "expires_at", here, false);
  certificate.verified = reader.Boolean(*object, "verified", here, true).value_or(false);
  return certificate;
}

std::optional<ProbeFacts> ReadProbe(FieldReader& reader, const json& unit, const std::string& where) {
  const json* object = reader.Object(unit, "probe", where, false);
  if (!object) return std::nullopt;
  const std::string here = where + "/probe";
  ProbeFacts probe;
  probe.server = reader.String(*object, "server", here, true).value_or("");
  probe.reachable = reader.Boolean(*object, "reachable", here, true).value_or(false);
  probe.reason = reader.String(*object, "reason", here, false).value_or("");
  probe.detail = reader.String(*object, "detail", here, false).value_or("");
  if (auto status = reader.Whole(*object, "http_status", here, 100, 999)) probe.httpStatus = static_cast<int>(*status);
  probe.certificate = ReadCertificate(reader, *object, here);
  return probe;
}

UnitEntry ReadUnit(FieldReader& reader, const json& object, const std::string& where) {
  UnitEntry unit;
  unit.name = reader.String(object, "unit", where, true).value_or("");
  if (auto status = reader.String(object, "status", where, true)) {
    auto known = StatusNamed(*status);
    if (!known) reader.Fail(where + "/status", "is not running, not-running or unknown");
    unit.status = known.value_or(UnitStatus::Unknown);
  }
  if (auto state = reader.String(object, "state", where, false)) {
    unit.state = StateNamed(*state);
    if (!unit.state) reader.Fail(where + "/state", "is not a state of systemd that the report names");
  }
  unit.restarts = reader.Whole(object, "restarts", where, 0, std::numeric_limits<std::uint64_t>::max());
  unit.activeSince = reader.Time(object, "active_since", where, false);
  unit.configured = reader.Boolean(object, "configured", where, false);
  unit.probe = ReadProbe(reader, object, where);
  return unit;
}

std::vector<UnitEntry> ReadUnits(FieldReader& reader, const json& root) {
  std::vector<UnitEntry> units;
  const json* list = reader.Member(root, "units", "", true);
  if (!list) return units;
  if (!list->is_array()) {
    reader.Fail("/units", "is not an array");
    return units;
  }
  units.reserve(list->size());
  for (size_t i = 0; i < list->size() && !reader.failed(); ++i) {
    const std::string where = "/units/" + std::to_string(i);
    const json& entry = (*list)[i];
    if (!entry.is_object()) {
      reader.Fail(where, "is not an object");
      break;
    }
    units.push_back(ReadUnit(reader, entry, where));
  }
  return units;
}

StepOutcome ReadDisk(FieldReader& reader, const json& root) {
  StepOutcome disk;
  const json* object = reader.Object(root, "disk", "", true);
  if (!object) return disk;
  disk.ok = reader.Boolean(*object, "ok", "/disk", true).value_or(false);
  disk.error = reader.String(*object, "error", "/disk", false).value_or("");
  return disk;
}

std::optional<ListingOutcome> ReadListing(FieldReader& reader, const json& root) {
  const json* object = reader.Object(root, "listing", "", false);
  if (!object) return std::nullopt;
  ListingOutcome listing;
  listing.ok = reader.Boolean(*object, "ok", "/listing", true).value_or(false);
  listing.error = reader.String(*object, "error", "/listing", false).value_or("");
  listing.grepError = reader.String(*object, "grep_error", "/listing", false);
  return listing;
}

// schema_version is read before anything else, so that a report of another
// version is told as such rather than as a malformed one.
Error SchemaVersionProblem(const json& root) {
  auto found = root.find("schema_version");
  if (found == root.end()) return Error::Of("is malformed: /schema_version is missing");
  if (!found->is_number_integer()) return Error::Of("is malformed: /schema_version is not a whole number");
  // Positive numbers are kept unsigned, negative ones signed.
  const std::string version = found->is_number_unsigned() ? std::to_string(found->get<std::uint64_t>())
                                                          : std::to_string(found->get<std::int64_t>());
  if (version != std::to_string(kReportSchemaVersion)) {
    return Error::Of("has schema_version " + version + ", this plugin reads " + std::to_string(kReportSchemaVersion));
  }
  return {};
}

}  // namespace

Result<Report> ParseReport(std::string_view text) {
  Result<json> tree = ParseTree(text);
  if (!tree.ok()) return tree.error();
  const json& root = *tree;
  if (!root.is_object()) return Error::Of("is not a report (not a JSON object)");
  if (Error version = SchemaVersionProblem(root)) return version;

  FieldReader reader;
  Report report;
  report.version = reader.String(root, "version", "", false).value_or("");
  report.host = reader.String(root, "host", "", false).value_or("");
  report.startedAt = reader.Time(root, "started_at", "", true).value_or(Timestamp{});
  report.endedAt = reader.Time(root, "ended_at", "", true).value_or(Timestamp{});
  report.disk = ReadDisk(reader, root);
  report.listing = ReadListing(reader, root);
  report.units = ReadUnits(reader, root);
  if (!reader.failed() && report.endedAt < report.startedAt) reader.Fail("/ended_at", "comes before /started_at");
  if (reader.failed()) return Error::Of("is malformed: " + reader.problem());
  return report;
}

}  // namespace nodeprobe::plugin
