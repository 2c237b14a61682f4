#include "pollwick/core/record_fields.hpp"
#include "pollwick/core/record_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <tuple>
#include <unordered_map>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pollwick/core/enum_table.hpp"

namespace pollwick::record_fields_test {

enum class Shade { light, dark };
constexpr auto shades = enumTable<Shade>({{Shade::light, "light", "Light"}, {Shade::dark, "dark", "Dark"}});

// A nested record with its own JSON.
struct Inner {
  std::int64_t n = 0;
  void writeJSON(json::Writer& w) const {
    w.beginObject();
    w.key("n");
    w.integer(n);
    w.endObject();
  }
  static Inner readJSON(const json::In& in) { return {in["n"].int64()}; }
  friend bool operator==(const Inner&, const Inner&) = default;
};
std::size_t hashValue(const Inner& inner) { return std::hash<std::int64_t>{}(inner.n); }

// Listed in declaration order, which is not the keys' byte order.
struct Sample {
  std::uint32_t requestID = 0;
  std::string name;
  bool flag = false;
  double ratio = 0;
  UUID id;
  Shade shade = Shade::light;
  std::optional<std::string> note;
  std::optional<Date> at;
  std::vector<std::string> tags;
  std::optional<Inner> inner;
  std::optional<std::int64_t> nothing;
  friend bool operator==(const Sample&, const Sample&) = default;
};

constexpr auto sampleFields = record::fields(
    record::field("requestID", &Sample::requestID), record::field("name", &Sample::name),
    record::field("flag", &Sample::flag), record::field("ratio", &Sample::ratio), record::field("id", &Sample::id),
    record::field("shade", &Sample::shade, record::rawText(shades)), record::field("note", &Sample::note),
    record::field("at", &Sample::at), record::field("tags", &Sample::tags, record::atMost(2)),
    record::field("inner", &Sample::inner), record::field("nothing", &Sample::nothing, record::nullWhenEmpty()));

static_assert(sampleFields.keyOrder == std::array<std::size_t, 11>{7, 2, 4, 9, 1, 6, 10, 3, 0, 5, 8});

constexpr record::Style seconds{DateForm::secondsSinceReferenceDate};

std::string write(const Sample& s, record::Style style = seconds) {
  std::string out;
  json::TextWriter w(out, {.pretty = false});
  record::writeObject(w, s, sampleFields, style);
  return out;
}

Sample read(std::string_view text, record::Style style = seconds) {
  const json::Tree tree = json::parseTree(text);
  return record::readObject<Sample>(json::In(tree), sampleFields, style);
}

json::JSONError readError(std::string_view text) {
  try {
    (void)read(text);
  } catch (const json::JSONFailure& f) {
    return f.error;
  }
  ADD_FAILURE() << "read without error: " << text;
  return {};
}

Sample full() {
  Sample s;
  s.requestID = 7;
  s.name = "pad\xFF";  // ill-formed: repaired when written
  s.flag = true;
  s.ratio = 0.5;
  s.id = *UUID::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  s.shade = Shade::dark;
  s.note = "n";
  s.at = Date{60};
  s.tags = {"a", "b"};
  s.inner = Inner{3};
  return s;
}

TEST(RecordFields, WritesKeysInByteOrderAndReadsBack) {
  const Sample s = full();
  EXPECT_EQ(write(s),
            "{\"at\":60.0,\"flag\":true,\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"inner\":{\"n\":3},"
            "\"name\":\"pad\xEF\xBF\xBD\",\"note\":\"n\",\"nothing\":null,\"ratio\":0.5,\"requestID\":7,"
            "\"shade\":\"dark\",\"tags\":[\"a\",\"b\"]}");
  Sample repaired = s;
  repaired.name = "pad\xEF\xBF\xBD";
  EXPECT_EQ(read(write(s)), repaired);
  const record::Style iso{DateForm::iso8601};
  EXPECT_EQ(read(write(s, iso), iso), repaired);
  EXPECT_NE(write(s, iso).find("\"at\":\"2001-01-01T00:01:00Z\""), std::string::npos);

  // A field may fix its own date form.
  struct Stamped {
    Date at;
    std::optional<Date> seen;
  };
  constexpr auto stampedFields = record::fields(record::field("at", &Stamped::at, record::dateAs(DateForm::iso8601)),
                                                record::field("seen", &Stamped::seen));
  std::string stamped;
  json::TextWriter sw(stamped, {.pretty = false});
  record::writeObject(sw, Stamped{Date{60}, Date{1.5}}, stampedFields, seconds);
  EXPECT_EQ(stamped, "{\"at\":\"2001-01-01T00:01:00Z\",\"seen\":1.5}");
  const json::Tree stampedTree = json::parseTree(stamped);
  const Stamped back = record::readObject<Stamped>(json::In(stampedTree), stampedFields, seconds);
  EXPECT_EQ(back.at, Date{60});
  EXPECT_EQ(back.seen, Date{1.5});

  // Empty optionals are left out (or null when the field says so), and a
  // missing or null key reads as empty.
  const Sample bare;
  EXPECT_EQ(write(bare),
            "{\"flag\":false,\"id\":\"00000000-0000-0000-0000-000000000000\",\"name\":\"\",\"nothing\":null,"
            "\"ratio\":0.0,\"requestID\":0,\"shade\":\"light\",\"tags\":[]}");
  EXPECT_EQ(read(write(bare)), bare);
  EXPECT_EQ(read("{\"flag\":false,\"id\":\"00000000-0000-0000-0000-000000000000\",\"name\":\"\",\"note\":null,"
                 "\"ratio\":0,\"requestID\":0,\"shade\":\"light\",\"tags\":[],\"unknown\":1}"),
            bare);
}

TEST(RecordFields, ReadsStrictlyWithTheKeyPath) {
  const std::string good = write(full());
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    json::JSONError::Kind kind;
    std::string path;
  };
  for (const Case& c : {
           Case{"[]", json::JSONError::Kind::typeMismatch, ""},
           Case{replaced("\"requestID\":7", "\"requestID\":4294967296"), json::JSONError::Kind::typeMismatch,
                "requestID"},
           Case{replaced("\"requestID\":7", "\"requestID\":7.5"), json::JSONError::Kind::typeMismatch, "requestID"},
           Case{replaced("\"flag\":true,", ""), json::JSONError::Kind::keyNotFound, ""},
           Case{replaced("\"flag\":true", "\"flag\":null"), json::JSONError::Kind::valueNotFound, "flag"},
           Case{replaced("\"dark\"", "\"Dark\""), json::JSONError::Kind::dataCorrupted, "shade"},
           Case{replaced("\"tags\":[\"a\",\"b\"]", "\"tags\":[1,2,3]"), json::JSONError::Kind::dataCorrupted, "tags"},
           Case{replaced("\"n\":3", "\"n\":\"3\""), json::JSONError::Kind::typeMismatch, "inner.n"},
       }) {
    const json::JSONError e = readError(c.text);
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.path, c.path) << c.text;
  }
  // The list's bound holds when writing too.
  Sample over = full();
  over.tags = {"a", "b", "c"};
  try {
    (void)write(over);
    ADD_FAILURE() << "three tags written";
  } catch (const json::JSONFailure& f) {
    EXPECT_EQ(f.error.path, "tags");
    EXPECT_EQ(f.error.detail, "3 elements, more than 2");
  }
}

TEST(RecordFields, HashFollowsEquality) {
  const Sample s = full();
  EXPECT_EQ(record::hash(s, sampleFields), record::hash(Sample(full()), sampleFields));
  Sample zero = s;
  zero.ratio = 0.0;
  Sample negativeZero = s;
  negativeZero.ratio = -0.0;
  EXPECT_EQ(record::hash(zero, sampleFields), record::hash(negativeZero, sampleFields));
  // Each field counts.
  const std::vector<std::function<void(Sample&)>> changes{
      [](Sample& x) { x.requestID = 8; },          [](Sample& x) { x.name = "other"; },
      [](Sample& x) { x.flag = false; },           [](Sample& x) { x.ratio = 0.25; },
      [](Sample& x) { x.id = UUID(); },            [](Sample& x) { x.shade = Shade::light; },
      [](Sample& x) { x.note.reset(); },           [](Sample& x) { x.at = Date{2}; },
      [](Sample& x) { x.tags.pop_back(); },        [](Sample& x) { x.inner->n = 4; },
      [](Sample& x) { x.nothing = 0; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Sample changed = s;
    changes[i](changed);
    EXPECT_NE(record::hash(changed, sampleFields), record::hash(s, sampleFields)) << "change " << i;
  }
}

// An enumeration with data.
struct Credit {
  std::uint32_t chunks = 0;
  friend bool operator==(const Credit&, const Credit&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Received {
  friend bool operator==(const Received&, const Received&) = default;
};
struct Resume {
  std::int64_t offset = 0;
  std::optional<std::int64_t> file;
  friend bool operator==(const Resume&, const Resume&) = default;
};
using Phase = std::variant<Credit, Failed, Received, Resume>;

constexpr auto phaseCases = record::cases(
    record::alternative<Credit>("credit", record::field("_0", &Credit::chunks)),
    record::alternative<Failed>("failed", record::field("_0", &Failed::message)),
    record::alternative<Received>("received"),
    record::alternative<Resume>("resume", record::field("offset", &Resume::offset),
                                record::field("file", &Resume::file)));

std::string writePhase(const Phase& p) {
  std::string out;
  json::TextWriter w(out, {.pretty = false});
  record::writeWith(w, p, phaseCases, {});
  return out;
}

Phase readPhase(std::string_view text) {
  const json::Tree tree = json::parseTree(text);
  return record::readWith<Phase>(json::In(tree), phaseCases, {});
}

TEST(RecordCases, SingleKeyFormWithUnlabelledAndEmptyCases) {
  struct Case {
    Phase phase;
    std::string text;
  };
  for (const Case& c :
       {Case{Credit{8}, "{\"credit\":{\"_0\":8}}"}, Case{Failed{"no"}, "{\"failed\":{\"_0\":\"no\"}}"},
                        Case{Received{}, "{\"received\":{}}"}, Case{Resume{5, 2}, "{\"resume\":{\"file\":2,\"offset\":5}}"},
        Case{Resume{5, std::nullopt}, "{\"resume\":{\"offset\":5}}"}}) {
    EXPECT_EQ(writePhase(c.phase), c.text);
    EXPECT_EQ(readPhase(c.text), c.phase) << c.text;
    EXPECT_EQ(phaseCases.name(c.phase), c.text.substr(2, c.text.find('"', 2) - 2));
  }
  // Other keys are ignored; none or two case names fail, and so does a case
  // whose value is not an object.
  EXPECT_EQ(readPhase("{\"other\":1,\"received\":{}}"), Phase(Received{}));
  for (const std::string_view bad : {"{\"credit\":{\"_0\":1},\"received\":{}}", "{\"other\":{}}"}) {
    try {
      (void)readPhase(bad);
      ADD_FAILURE() << bad;
    } catch (const json::JSONFailure& f) {
      EXPECT_EQ(f.error.detail, "Invalid number of keys found, expected one") << bad;
    }
  }
  try {
    (void)readPhase("{\"received\":[]}");
    ADD_FAILURE() << "an array read as a case";
  } catch (const json::JSONFailure& f) {
    EXPECT_EQ(f.error.kind, json::JSONError::Kind::typeMismatch);
    EXPECT_EQ(f.error.path, "received");
  }
  // The case counts in the hash, not only its values.
  EXPECT_NE(record::hashWith(Phase(Failed{""}), phaseCases), record::hashWith(Phase(Received{}), phaseCases));
  EXPECT_EQ(record::hashWith(Phase(Resume{5, 2}), phaseCases), record::hashWith(Phase(Resume{5, 2}), phaseCases));
  EXPECT_NE(record::hashWith(Phase(Resume{5, 2}), phaseCases), record::hashWith(Phase(Resume{5, 3}), phaseCases));
}

// A record's part without JSON functions of its own, maps keyed by text, and
// texts written exactly.
struct Part {
  std::string text;
  std::int64_t n = 0;
  friend bool operator==(const Part&, const Part&) = default;
};
constexpr auto partForm =
    record::object(record::fields(record::field("text", &Part::text), record::field("n", &Part::n)));
std::size_t hashValue(const Part& p) { return std::hash<std::string>{}(p.text); }

struct Holder {
  Part part;
  std::map<std::string, std::int64_t> counts;
  std::optional<std::map<std::string, std::string>> notes;
  std::vector<Part> parts;
  friend bool operator==(const Holder&, const Holder&) = default;
};
constexpr auto holderFields = record::fields(
    record::field("part", &Holder::part, partForm), record::field("counts", &Holder::counts, record::textMap()),
    record::field("notes", &Holder::notes, record::textMap()),
    record::field("parts", &Holder::parts, record::list(partForm)));

std::string writeHolder(const Holder& h, record::Style style = {}) {
  std::string out;
  json::TextWriter w(out, {.pretty = false});
  record::writeObject(w, h, holderFields, style);
  return out;
}

TEST(RecordForms, PartsMapsAndExactTexts) {
  const Holder h{
      Part{"a", 1}, {{"b", 2}, {"a", 1}}, std::map<std::string, std::string>{{"k", "v\xFF"}}, {Part{"c", 3}}};
  const std::string text = writeHolder(h);
  EXPECT_EQ(text,
            "{\"counts\":{\"a\":1,\"b\":2},\"notes\":{\"k\":\"v\xEF\xBF\xBD\"},\"part\":{\"n\":1,\"text\":\"a\"},"
            "\"parts\":[{\"n\":3,\"text\":\"c\"}]}");
  const json::Tree tree = json::parseTree(text);
  Holder repaired = h;
  (*repaired.notes)["k"] = "v\xEF\xBF\xBD";
  EXPECT_EQ(record::readObject<Holder>(json::In(tree), holderFields), repaired);

  // Exact texts: ill-formed UTF-8 fails the write, at its key path.
  try {
    (void)writeHolder(h, {.texts = record::TextForm::exact});
    ADD_FAILURE() << "ill-formed text written exactly";
  } catch (const json::JSONFailure& f) {
    EXPECT_EQ(f.error.path, "notes.k");
  }
  // A map is an object.
  const json::Tree listed = json::parseTree("{\"counts\":[],\"part\":{\"n\":1,\"text\":\"a\"},\"parts\":[]}");
  try {
    (void)record::readObject<Holder>(json::In(listed), holderFields);
    ADD_FAILURE() << "an array read as a map";
  } catch (const json::JSONFailure& f) {
    EXPECT_EQ(f.error.kind, json::JSONError::Kind::typeMismatch);
    EXPECT_EQ(f.error.path, "counts");
  }
  // A map's keys, values and presence count in the hash.
  for (const auto& change : std::vector<std::function<void(Holder&)>>{
           [](Holder& x) { x.counts["a"] = 5; }, [](Holder& x) { x.counts.erase("b"); },
           [](Holder& x) { x.notes.reset(); }, [](Holder& x) { x.notes->clear(); }}) {
    Holder changed = h;
    change(changed);
    EXPECT_NE(record::hash(changed, holderFields), record::hash(h, holderFields));
  }
}

// Only maps that keep their keys in byte order, the order the writer needs,
// take the map form: any other compiles no write, read or hash.
struct CaseFolding {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return std::tolower(x) < std::tolower(y); });
  }
};
template <class M>
concept MapForm = requires(const record::TextMap<record::DefaultForm>& form, json::Writer& w, const json::In& in,
                           const M& map, Hasher& h) {
  form.write(w, map, record::Style{});
  form.template read<M>(in, record::Style{});
  form.hash(h, map);
};
static_assert(MapForm<std::map<std::string, std::int64_t>> && MapForm<std::map<std::string, std::string, std::less<>>>);
static_assert(!MapForm<std::unordered_map<std::string, std::int64_t>>);
static_assert(!MapForm<std::map<std::string, std::int64_t, CaseFolding>>);
static_assert(!MapForm<std::map<std::string, std::int64_t, std::greater<>>>);

// A field added after files were written without it reads as its default
// when missing or null, and is always written.
struct Stored {
  std::string name;
  std::int64_t retries = 0;
  Shade shade = Shade::light;
  std::string summary;
  friend bool operator==(const Stored&, const Stored&) = default;
};
constexpr auto storedFields = record::fields(
    record::field("name", &Stored::name), record::field("retries", &Stored::retries, record::withDefault(3)),
    record::field("shade", &Stored::shade, record::withDefault(Shade::dark, record::rawText(shades))),
    record::field("summary", &Stored::summary, record::withDefault("")));

TEST(RecordForms, FieldsWithADefaultReadItWhenMissing) {
  const auto read = [](std::string_view text) {
    const json::Tree tree = json::parseTree(text);
    return record::readObject<Stored>(json::In(tree), storedFields);
  };
  const Stored defaults{"a", 3, Shade::dark, ""};
  EXPECT_EQ(read(R"({"name":"a"})"), defaults);
  EXPECT_EQ(read(R"({"name":"a","retries":null,"shade":null,"summary":null})"), defaults);
  const Stored given{"a", 0, Shade::light, "s"};
  EXPECT_EQ(read(R"({"name":"a","retries":0,"shade":"light","summary":"s"})"), given);

  std::string text;
  json::TextWriter w(text, {.pretty = false});
  record::writeObject(w, defaults, storedFields);
  EXPECT_EQ(text, R"({"name":"a","retries":3,"shade":"dark","summary":""})");

  // What is there is read as strictly as ever; the other fields stay required.
  for (const auto& [bad, path, kind] :
       {std::tuple{R"({"name":"a","retries":"3"})", "retries", json::JSONError::Kind::typeMismatch},
        std::tuple{R"({"name":"a","shade":"Dark"})", "shade", json::JSONError::Kind::dataCorrupted},
        std::tuple{R"({"retries":3})", "", json::JSONError::Kind::keyNotFound}}) {
    try {
      (void)read(bad);
      ADD_FAILURE() << "read " << bad;
    } catch (const json::JSONFailure& f) {
      EXPECT_EQ(f.error.kind, kind) << bad;
      EXPECT_EQ(f.error.path, path) << bad;
    }
  }
  Stored other = defaults;
  other.retries = 4;
  EXPECT_NE(record::hash(other, storedFields), record::hash(defaults, storedFields));
}

}  // namespace pollwick::record_fields_test
