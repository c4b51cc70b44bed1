#include "launcher/protocol.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include "base/format.h"
#include "base/utf8.h"

namespace qu::launcher {
namespace {

using quarnel_updater::LastUpdate;
using quarnel_updater::LaunchResult;
using quarnel_updater::LaunchStatus;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// One value of the request's object.  Objects and arrays are never a
// field's value; they are kept as kNested only to name the field.
struct Value {
  enum Kind { kNull, kBool, kNegative, kUnsigned, kReal, kText, kNested };
  explicit Value(Kind k = kNull) : kind(k) {}
  Kind kind;
  bool b = false;
  int64_t negative = 0;
  uint64_t u = 0;
  std::string text;
};

// Names shown in messages: quoted, and cut, since a hostile request can
// make them a megabyte long.
std::string Shown(std::string_view name) {
  constexpr size_t kMax = 64;
  if (name.size() <= kMax) return Sprintf("%q", name);
  return Sprintf("%q...", name.substr(0, kMax));
}

// The request's top-level object as a flat table, read by events: no tree
// is built, nesting costs one counter, and a field given twice is seen.
class FlatObject : public nlohmann::json_sax<Json> {
 public:
  std::map<std::string, Value, std::less<>> fields;
  std::string error;

  bool null() override { return Put(Value{}); }
  bool boolean(bool v) override {
    Value x{Value::kBool};
    x.b = v;
    return Put(std::move(x));
  }
  bool number_integer(number_integer_t v) override {
    // The parser gives non-negative integers as number_unsigned.
    Value x{Value::kNegative};
    x.negative = v;
    return Put(std::move(x));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value x{Value::kUnsigned};
    x.u = v;
    return Put(std::move(x));
  }
  bool number_float(number_float_t, const string_t&) override { return Put(Value{Value::kReal}); }
  bool string(string_t& v) override {
    Value x{Value::kText};
    x.text = std::move(v);
    return Put(std::move(x));
  }
  bool binary(binary_t&) override { return Put(Value{Value::kNested}); }
  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    if (fields.count(k)) return Fail("champ en double : " + Shown(k));
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    std::string what = e.what();
    if (what.size() > 200) what.resize(200);
    return Fail(Sprintf("requete JSON illisible a l'octet %d : %s", position, what));
  }

 private:
  bool Fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }
  bool Put(Value v) {
    if (depth_ == 0) return Fail("la requete doit etre un objet JSON");
    if (depth_ == 1) fields.emplace(key_, std::move(v));
    return true;
  }
  bool Open(bool object) {
    if (depth_ == 0 && !object) return Fail("la requete doit etre un objet JSON");
    if (depth_ == 1) Put(Value{Value::kNested});
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  size_t depth_ = 0;
  std::string key_;
};

std::filesystem::path PathOf(const std::string& utf8) {
#ifdef _WIN32
  std::u16string w = utf16::FromUtf8(utf8);
  return std::filesystem::path(std::wstring(w.begin(), w.end()));
#else
  return std::filesystem::path(utf8);
#endif
}

// Reads the table's fields by name and type; the first fault is kept.
// A field that is absent or null leaves its destination as it was.
class Fields {
 public:
  explicit Fields(std::map<std::string, Value, std::less<>> values) : values_(std::move(values)) {}

  void Path(const char* name, std::filesystem::path& out) {
    if (const Value* v = Take(name, Value::kText, "une chaine")) out = PathOf(v->text);
  }
  void Text(const char* name, std::string& out) {
    if (const Value* v = Take(name, Value::kText, "une chaine")) out = v->text;
  }
  void Flag(const char* name, bool& out) {
    if (const Value* v = Take(name, Value::kBool, "un booleen (true ou false)")) out = v->b;
  }
  // Seconds; a span past what the type holds is its largest, as
  // RelayLaunch::wait takes it.  A negative one is StartRelay's to refuse.
  void Seconds(const char* name, std::optional<std::chrono::seconds>& out) {
    if (const Value* v = TakeInteger(name)) {
      out = std::chrono::seconds(v->kind == Value::kNegative
                                     ? v->negative
                                     : static_cast<int64_t>(std::min<uint64_t>(
                                           v->u, std::numeric_limits<int64_t>::max())));
    }
  }
  // A count; a negative one is 0 and a huge one the largest the type
  // holds, both outside any range StartRelay accepts.
  void Count(const char* name, std::optional<unsigned long>& out) {
    if (const Value* v = TakeInteger(name)) {
      out = v->kind == Value::kNegative ? 0ul
                                        : static_cast<unsigned long>(std::min<uint64_t>(
                                              v->u, std::numeric_limits<unsigned long>::max()));
    }
  }
  void ProcessId(const char* name, uint32_t& out) {
    const Value* v = TakeInteger(name);
    if (!error_.empty()) return;
    if (!v) {
      Fail(std::string(name) + " est requis : l'identifiant du processus que le relais attend");
    } else if (v->kind == Value::kNegative || v->u == 0 ||
               v->u > std::numeric_limits<uint32_t>::max()) {
      Fail(std::string(name) + " doit etre entre 1 et 4294967295");
    } else {
      out = static_cast<uint32_t>(v->u);
    }
  }

  // The first fault, or the first field no call asked for.
  Status Finish() {
    if (error_.empty()) {
      for (const auto& [name, value] : values_) {
        Fail("champ inconnu : " + Shown(name));
        break;
      }
    }
    if (!error_.empty()) return Error(error_);
    return Ok();
  }

 private:
  void Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }
  // The field's value when it is of `kind`; null when absent or null.
  const Value* Take(const char* name, Value::Kind kind, const char* what) {
    auto it = values_.find(name);
    if (it == values_.end()) return nullptr;
    taken_ = std::move(it->second);
    values_.erase(it);
    if (taken_.kind == Value::kNull) return nullptr;
    if (taken_.kind != kind) {
      Fail(std::string(name) + " doit etre " + what);
      return nullptr;
    }
    return &taken_;
  }
  const Value* TakeInteger(const char* name) {
    auto it = values_.find(name);
    if (it == values_.end()) return nullptr;
    Value::Kind kind = it->second.kind == Value::kNegative ? Value::kNegative : Value::kUnsigned;
    return Take(name, kind, "un entier");
  }

  std::map<std::string, Value, std::less<>> values_;
  Value taken_;
  std::string error_;
};

Expected<Fields> ReadObject(std::string_view json) {
  if (json.size() > kMaxRequestBytes) {
    return Error(Sprintf("requete de %d octets : au plus %d", json.size(), kMaxRequestBytes));
  }
  FlatObject object;
  bool ok = false;
  try {
    ok = Json::sax_parse(json.begin(), json.end(), &object);
  } catch (const std::exception& e) {
    // The parser reports through parse_error; this is for want of memory.
    return Error(std::string("requete JSON illisible : ") + e.what());
  }
  if (!ok) return Error(object.error.empty() ? "requete JSON illisible" : object.error);
  return Fields(std::move(object.fields));
}

std::string Dump(const OrderedJson& j) {
  // ASCII only, so that no code page between here and the caller matters;
  // a byte that is not UTF-8 (a damaged journal's) becomes U+FFFD.
  return j.dump(-1, ' ', true, Json::error_handler_t::replace);
}

const char* StatusName(LaunchStatus status) {
  switch (status) {
    case LaunchStatus::started:
      return "started";
    case LaunchStatus::invalid:
      return "invalid";
    case LaunchStatus::declined:
      return "declined";
    case LaunchStatus::failed:
      return "failed";
  }
  return "failed";
}

}  // namespace

std::optional<Command> CommandNamed(std::string_view name) {
  if (name == "start") return Command::start;
  if (name == "last-update") return Command::lastUpdate;
  return std::nullopt;
}

Expected<StartRequest> ParseStart(std::string_view json) {
  Expected<Fields> fields = ReadObject(json);
  if (!fields) return fields.error();
  StartRequest r;
  quarnel_updater::RelayLaunch& l = r.launch;
  // RelayLaunch's fields, one line each, under their own names.
  fields->Path("relay", l.relay);
  fields->Path("archive", l.archive);
  fields->Text("sha256", l.sha256);
  fields->Path("installation", l.installation);
  fields->Path("relaunch", l.relaunch);
  fields->Path("journal", l.journal);
  fields->Flag("elevate", l.elevate);
  fields->Seconds("wait", l.wait);
  fields->Flag("relaunchOnFailure", l.relaunchOnFailure);
  fields->Count("maxEntries", l.maxEntries);
  fields->Path("signature", l.signature);
  fields->ProcessId("pid", r.pid);
  if (Status s = fields->Finish(); !s) return s.error();
  return r;
}

Expected<std::filesystem::path> ParseLastUpdate(std::string_view json) {
  Expected<Fields> fields = ReadObject(json);
  if (!fields) return fields.error();
  std::filesystem::path journal;
  fields->Path("journal", journal);
  if (Status s = fields->Finish(); !s) return s.error();
  return journal;
}

std::string StartAnswer(const LaunchResult& result) {
  OrderedJson j;
  j["status"] = StatusName(result.status);
  j["message"] = result.message;
  j["relayProcessId"] = result.relayProcessId;
  j["description"] = quarnel_updater::Describe(result.status);
  return Dump(j);
}

std::string LastUpdateAnswer(const LastUpdate& u) {
  OrderedJson j;
  j["status"] = "read";
  j["outcome"] = quarnel_updater::OutcomeName(u.outcome);
  j["exitCode"] = u.exitCode;
  j["relaunchStarted"] = u.relaunchStarted;
  j["oldPath"] = u.oldPath;
  j["holders"] = u.holders;
  j["firstLine"] = u.firstLine;
  j["lastLine"] = u.lastLine;
  j["outcomeLine"] = u.outcomeLine;
  j["error"] = u.error;
  j["description"] = quarnel_updater::Describe(u);
  return Dump(j);
}

std::string InvalidAnswer(std::optional<Command> command, std::string_view message) {
  if (command == Command::start) {
    LaunchResult r;
    r.status = LaunchStatus::invalid;
    r.message = std::string(message);
    return StartAnswer(r);
  }
  OrderedJson j;
  j["status"] = "invalid";
  j["message"] = std::string(message);
  return Dump(j);
}

int ExitCode(LaunchStatus status) {
  switch (status) {
    case LaunchStatus::started:
      return 0;
    case LaunchStatus::invalid:
      return 1;
    case LaunchStatus::declined:
      return 2;
    case LaunchStatus::failed:
      return 3;
  }
  return 3;
}

}  // namespace qu::launcher
