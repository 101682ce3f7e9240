#include "report_parser.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nodeprobe::plugin {

namespace {

using nlohmann::json;

// The objects of the report that hold fields the plugin reads; Units is the
// array of Unit objects, Other anything read for its syntax only.
enum class Part { Root, Disk, Listing, Units, Unit, Probe, Certificate, Other };

// What a field must hold.
enum class Want { Object, Array, String, Boolean, Whole, Time, Status, State, SchemaVersion };

// A scalar as the parser hands it on.
struct Scalar {
  enum class Type { Null, Boolean, Signed, Unsigned, Float, String };
  Type type = Type::Null;
  bool flag = false;
  std::int64_t integer = 0;
  std::uint64_t whole = 0;
  std::string text;
};

// A field's value once it is known to be of the wanted kind.
struct Value {
  std::string text;
  bool flag = false;
  std::uint64_t whole = 0;
  Timestamp time;
  UnitStatus status = UnitStatus::Unknown;
  RunnerUnitState state = RunnerUnitState::Running;
};

// What is read so far: the report, and the unit, probe and certificate that
// are open.
struct Draft {
  Report report;
  UnitEntry unit;
  ProbeFacts probe;
  CertificateFacts certificate;
};

// A field of one part: its kind, whether the writer always writes it, the
// part it opens (Object and Array) or where its value goes (the others).
struct Field {
  Part part;
  std::string_view name;
  Want want;
  bool required = false;
  Part opens = Part::Other;
  void (*store)(Draft&, Value&) = nullptr;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

constexpr std::uint64_t kAnyCount = std::numeric_limits<std::uint64_t>::max();

// Every field read, by part, in the order in which a missing one is told.
const Field kFields[] = {
    {Part::Root, "schema_version", Want::SchemaVersion, true},
    {Part::Root, "version", Want::String, false, Part::Other,
     [](Draft& d, Value& v) { d.report.version = std::move(v.text); }},
    {Part::Root, "host", Want::String, false, Part::Other,
     [](Draft& d, Value& v) { d.report.host = std::move(v.text); }},
    {Part::Root, "started_at", Want::Time, true, Part::Other, [](Draft& d, Value& v) { d.report.startedAt = v.time; }},
    {Part::Root, "ended_at", Want::Time, true, Part::Other, [](Draft& d, Value& v) { d.report.endedAt = v.time; }},
    {Part::Root, WordOf(HostStep::Disk), Want::Object, true, Part::Disk},
    {Part::Root, WordOf(HostStep::Listing), Want::Object, false, Part::Listing},
    {Part::Root, "units", Want::Array, true, Part::Units},
    {Part::Disk, "ok", Want::Boolean, true, Part::Other, [](Draft& d, Value& v) { d.report.disk.ok = v.flag; }},
    {Part::Disk, "error", Want::String, false, Part::Other,
     [](Draft& d, Value& v) { d.report.disk.error = std::move(v.text); }},
    {Part::Listing, "ok", Want::Boolean, true, Part::Other, [](Draft& d, Value& v) { d.report.listing->ok = v.flag; }},
    {Part::Listing, "error", Want::String, false, Part::Other,
     [](Draft& d, Value& v) { d.report.listing->error = std::move(v.text); }},
    {Part::Listing, "grep_error", Want::String, false, Part::Other,
     [](Draft& d, Value& v) { d.report.listing->grepError = std::move(v.text); }},
    {Part::Listing, "no_runner_units", Want::Boolean, false, Part::Other,
     [](Draft& d, Value& v) { d.report.listing->noRunnerUnits = v.flag; }},
    {Part::Units, "", Want::Object, false, Part::Unit},
    {Part::Unit, "unit", Want::String, true, Part::Other, [](Draft& d, Value& v) { d.unit.name = std::move(v.text); }},
    {Part::Unit, "status", Want::Status, true, Part::Other, [](Draft& d, Value& v) { d.unit.status = v.status; }},
    {Part::Unit, "state", Want::State, false, Part::Other, [](Draft& d, Value& v) { d.unit.state = v.state; }},
    {Part::Unit, "restarts", Want::Whole, false, Part::Other, [](Draft& d, Value& v) { d.unit.restarts = v.whole; }, 0,
     kAnyCount},
    {Part::Unit, "active_since", Want::Time, false, Part::Other,
     [](Draft& d, Value& v) { d.unit.activeSince = v.time; }},
    {Part::Unit, "configured", Want::Boolean, false, Part::Other,
     [](Draft& d, Value& v) { d.unit.configured = v.flag; }},
    {Part::Unit, "probe", Want::Object, false, Part::Probe},
    {Part::Probe, "server", Want::String, true, Part::Other,
     [](Draft& d, Value& v) { d.probe.server = std::move(v.text); }},
    {Part::Probe, "reachable", Want::Boolean, true, Part::Other,
     [](Draft& d, Value& v) { d.probe.reachable = v.flag; }},
    {Part::Probe, "reason", Want::String, false, Part::Other,
     [](Draft& d, Value& v) { d.probe.reason = std::move(v.text); }},
    {Part::Probe, "detail", Want::String, false, Part::Other,
     [](Draft& d, Value& v) { d.probe.detail = std::move(v.text); }},
    {Part::Probe, "http_status", Want::Whole, false, Part::Other,
     [](Draft& d, Value& v) { d.probe.httpStatus = static_cast<int>(v.whole); }, 100, 999},
    {Part::Probe, "certificate", Want::Object, false, Part::Certificate},
    {Part::Certificate, "expires_at", Want::Time, false, Part::Other,
     [](Draft& d, Value& v) { d.certificate.expiresAt = v.time; }},
    {Part::Certificate, "verified", Want::Boolean, true, Part::Other,
     [](Draft& d, Value& v) { d.certificate.verified = v.flag; }},
};

const Field* FieldOf(Part part, std::string_view name) {
  for (const Field& field : kFields) {
    if (field.part == part && field.name == name) return &field;
  }
  return nullptr;
}

// What is wrong with a value that is not of the field's kind.
std::string WrongKind(const Field& field) {
  switch (field.want) {
    case Want::Object:
      return "is not an object";
    case Want::Array:
      return "is not an array";
    case Want::Boolean:
      return "is not true or false";
    case Want::Whole:
      return "is not a whole number from " + std::to_string(field.low) + " to " + std::to_string(field.high);
    case Want::SchemaVersion:
      return "is not a whole number";
    case Want::String:
    case Want::Time:
    case Want::Status:
    case Want::State:
      break;
  }
  return "is not a string";
}

// The value that `read` finds in a string, or `refusal`.
template <typename T>
Result<Value> ReadFrom(std::string_view text, std::optional<T> (*read)(std::string_view), T Value::*member,
                       const char* refusal) {
  std::optional<T> found = read(text);
  if (!found) return Error::Of(refusal);
  Value value;
  value.*member = *found;
  return value;
}

// The scalar as the field's value, or what is wrong with it.
Result<Value> Converted(const Field& field, Scalar& scalar) {
  Value value;
  const bool text = scalar.type == Scalar::Type::String;
  switch (field.want) {
    case Want::String:
      if (!text) break;
      value.text = std::move(scalar.text);
      return value;
    case Want::Boolean:
      if (scalar.type != Scalar::Type::Boolean) break;
      value.flag = scalar.flag;
      return value;
    case Want::Whole:
      // Positive numbers come unsigned, negative ones signed.
      if (scalar.type != Scalar::Type::Unsigned || scalar.whole < field.low || scalar.whole > field.high) break;
      value.whole = scalar.whole;
      return value;
    case Want::Time:
      if (!text) break;
      return ReadFrom(scalar.text, ParseTimestamp, &Value::time, "is not an RFC 3339 time in UTC");
    case Want::Status:
      if (!text) break;
      return ReadFrom(scalar.text, ParseUnitStatus, &Value::status, "is not running, not-running or unknown");
    case Want::State:
      if (!text) break;
      return ReadFrom(scalar.text, ParseRunnerUnitState, &Value::state,
                      "is not a state of systemd that the report names");
    case Want::Object:
    case Want::Array:
    case Want::SchemaVersion:
      break;
  }
  return Error::Of(WrongKind(field));
}

// One object or array open in the text.
struct Frame {
  Part part = Part::Other;
  bool array = false;
  std::string segment;  // its place in its parent: the key or the index
  std::string key;      // an object's key of the value that comes next
  std::size_t items = 0;
  std::set<std::string> keys;  // an object's keys so far
};

// The parser's events made into a Report as they come. The first problem of
// each rank is kept; the text is still read to its end, so that text that is
// not JSON is told as such whatever came before, unless a bound stops it.
class ReportBuilder {
 public:
  // nlohmann::json's SAX interface.
  bool null() { return Take(Scalar{}); }
  bool boolean(bool flag) { return Take(Scalar{Scalar::Type::Boolean, flag, 0, 0, {}}); }
  bool number_integer(json::number_integer_t number) {
    return Take(Scalar{Scalar::Type::Signed, false, number, 0, {}});
  }
  bool number_unsigned(json::number_unsigned_t number) {
    return Take(Scalar{Scalar::Type::Unsigned, false, 0, number, {}});
  }
  bool number_float(json::number_float_t, const std::string&) {
    return Take(Scalar{Scalar::Type::Float, false, 0, 0, {}});
  }
  bool string(std::string& text) { return Take(Scalar{Scalar::Type::String, false, 0, 0, std::move(text)}); }
  bool binary(json::binary_t&) { return Refuse("is not JSON"); }
  bool start_object(std::size_t) { return Open(false); }
  bool start_array(std::size_t) { return Open(true); }
  bool key(std::string& name);
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
    // The parser's one refusal besides syntax: a number beyond a double.
    if (dynamic_cast<const json::out_of_range*>(&error)) return Refuse("is not JSON (a number out of range)");
    return Refuse("is not JSON (syntax error at byte " + std::to_string(position) + ")");
  }

  /// The verdict once the text has been read.
  Result<Report> Outcome();

  /// Stops the reading with a problem of the highest rank.
  bool Refuse(std::string why) {
    if (!refused_) refused_ = Error::Of(std::move(why));
    return false;
  }

 private:
  bool failed() const { return !problem_.empty(); }
  void Fail(const std::string& where, std::string_view what) {
    if (problem_.empty()) problem_ = where + " " + std::string(what);
  }

  std::string Path() const;
  std::string SlotPath() const;
  const Field* Slot() const;
  bool Count();
  bool Take(Scalar scalar);
  bool Open(bool array);
  bool Close();
  void TakeSchemaVersion(const Scalar* scalar);
  void Begin(Part part);
  void Finish(const Frame& frame);
  void FinishUnit(const std::string& where);
  void FinishRoot();

  std::vector<Frame> frames_;
  std::size_t values_ = 0;
  Draft draft_;
  std::optional<Error> refused_;       // not JSON, or beyond a bound
  bool notObject_ = false;             // the document is no object
  bool sawVersion_ = false;            // schema_version was given
  std::optional<Error> versionIssue_;  // schema_version missing, not a number, or another
  std::string problem_;                // the first field that is not as written
};

std::string ReportBuilder::Path() const {
  std::string path;
  for (size_t i = 1; i < frames_.size(); ++i) path += "/" + frames_[i].segment;
  return path;
}

// Where the next value goes: the top object's key or the top array's index.
std::string ReportBuilder::SlotPath() const {
  const Frame& top = frames_.back();
  return Path() + "/" + (top.array ? std::to_string(top.items - 1) : top.key);
}

// The field the next value is for; nullptr for the document itself and for
// a value the plugin does not read.
const Field* ReportBuilder::Slot() const {
  if (frames_.empty()) return nullptr;
  const Frame& top = frames_.back();
  return FieldOf(top.part, top.array ? "" : top.key);
}

bool ReportBuilder::Count() {
  if (++values_ > kMaxReportValues) {
    return Refuse("is not a report (more than " + std::to_string(kMaxReportValues) + " JSON values)");
  }
  if (!frames_.empty() && frames_.back().array) ++frames_.back().items;
  return true;
}

bool ReportBuilder::key(std::string& name) {
  Frame& top = frames_.back();
  if (!failed() && !top.keys.insert(name).second) Fail(Path() + "/" + name, "is given twice");
  top.key = std::move(name);
  return true;
}

bool ReportBuilder::Take(Scalar scalar) {
  if (!Count()) return false;
  if (frames_.empty()) {
    notObject_ = true;
    return true;
  }
  const Field* field = Slot();
  if (field && field->want == Want::SchemaVersion) {
    TakeSchemaVersion(&scalar);
  } else if (field && !failed()) {
    Result<Value> value = Converted(*field, scalar);
    if (value.ok()) {
      field->store(draft_, *value);
    } else {
      Fail(SlotPath(), value.error().text());
    }
  }
  return true;
}

bool ReportBuilder::Open(bool array) {
  if (!Count()) return false;
  if (frames_.size() >= static_cast<size_t>(kMaxReportNesting)) {
    return Refuse("is not a report (JSON nested more than " + std::to_string(kMaxReportNesting) + " deep)");
  }
  Frame frame;
  frame.array = array;
  if (frames_.empty()) {
    notObject_ = array;
    frame.part = array ? Part::Other : Part::Root;
  } else {
    frame.segment = frames_.back().array ? std::to_string(frames_.back().items - 1) : frames_.back().key;
    const Field* field = Slot();
    if (field && field->want == Want::SchemaVersion) {
      TakeSchemaVersion(nullptr);
    } else if (field && !failed()) {
      if (field->want == (array ? Want::Array : Want::Object)) {
        frame.part = field->opens;
        Begin(frame.part);
      } else {
        Fail(SlotPath(), WrongKind(*field));
      }
    }
  }
  frames_.push_back(std::move(frame));
  return true;
}

bool ReportBuilder::Close() {
  const Frame& top = frames_.back();
  if (top.part == Part::Root && !sawVersion_ && !versionIssue_) {
    versionIssue_ = Error::Of("is malformed: /schema_version is missing");
  }
  if (!failed()) Finish(top);
  frames_.pop_back();
  return true;
}

// schema_version is told before any other field, so that a report of another
// version is told as such rather than as a malformed one.
void ReportBuilder::TakeSchemaVersion(const Scalar* scalar) {
  sawVersion_ = true;
  if (versionIssue_) return;
  std::string version;
  if (scalar && scalar->type == Scalar::Type::Unsigned) {
    version = std::to_string(scalar->whole);
  } else if (scalar && scalar->type == Scalar::Type::Signed) {
    version = std::to_string(scalar->integer);
  } else {
    versionIssue_ = Error::Of("is malformed: /schema_version is not a whole number");
    return;
  }
  if (version != std::to_string(kReportSchemaVersion)) {
    versionIssue_ =
        Error::Of("has schema_version " + version + ", this plugin reads " + std::to_string(kReportSchemaVersion));
  }
}

void ReportBuilder::Begin(Part part) {
  switch (part) {
    case Part::Listing:
      draft_.report.listing = ListingFacts{};
      break;
    case Part::Unit:
      draft_.unit = UnitEntry{};
      break;
    case Part::Probe:
      draft_.probe = ProbeFacts{};
      break;
    case Part::Certificate:
      draft_.certificate = CertificateFacts{};
      break;
    case Part::Root:
    case Part::Disk:
    case Part::Units:
    case Part::Other:
      break;
  }
}

void ReportBuilder::Finish(const Frame& frame) {
  const std::string where = Path();
  for (const Field& field : kFields) {
    if (field.part != frame.part || !field.required || field.want == Want::SchemaVersion) continue;
    if (!frame.keys.contains(std::string(field.name))) Fail(where + "/" + std::string(field.name), "is missing");
  }
  if (failed()) return;
  switch (frame.part) {
    case Part::Unit:
      FinishUnit(where);
      break;
    case Part::Probe:
      draft_.unit.probe = std::move(draft_.probe);
      break;
    case Part::Certificate:
      draft_.probe.certificate = draft_.certificate;
      break;
    case Part::Root:
      FinishRoot();
      break;
    case Part::Disk:
    case Part::Listing:
    case Part::Units:
    case Part::Other:
      break;
  }
}

// The writer says configured exactly when the runner's server was probed.
void ReportBuilder::FinishUnit(const std::string& where) {
  UnitEntry& unit = draft_.unit;
  if (unit.configured == true && !unit.probe) return Fail(where + "/configured", "is true without a probe");
  if (unit.configured == false && unit.probe) return Fail(where + "/configured", "is false with a probe");
  draft_.report.units.push_back(std::move(unit));
}

void ReportBuilder::FinishRoot() {
  const Report& report = draft_.report;
  if (report.listing && report.listing->noRunnerUnits) {
    if (!report.listing->grepError) return Fail("/listing/no_runner_units", "is true without a grep_error");
    if (!report.units.empty()) return Fail("/listing/no_runner_units", "is true with units listed");
  }
  if (report.endedAt < report.startedAt) Fail("/ended_at", "comes before /started_at");
}

Result<Report> ReportBuilder::Outcome() {
  if (refused_) return *refused_;
  if (notObject_) return Error::Of("is not a report (not a JSON object)");
  if (versionIssue_) return *versionIssue_;
  if (failed()) return Error::Of("is malformed: " + problem_);
  return std::move(draft_.report);
}

}  // namespace

Result<Report> ParseReport(std::string_view text) {
  ReportBuilder builder;
  // The parser takes a NUL byte for the end of the text, so the text up to
  // the first one is read, and a NUL that ends it is a syntax error there.
  const size_t nul = text.find('\0');
  if (json::sax_parse(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(nul, text.size())), &builder) &&
      nul != std::string_view::npos) {
    builder.Refuse("is not JSON (syntax error at byte " + std::to_string(nul + 1) + ")");
  }
  return builder.Outcome();
}

}  // namespace nodeprobe::plugin
