#pragma once

// The JSON codec of records described by a field list (record_fields.hpp),
// through the strict codec: `writeObject` writes a record's fields as one
// object, keys in byte order; `readObject` reads them back in declaration
// order, strictly (a record is an object, every field required unless it is
// a std::optional, integers range-checked, unknown keys skipped).
//
// Each field's value takes the form its type gives it:
//   bool, integers, floats   true/false and numbers (integers range-checked)
//   std::string              text, ill-formed UTF-8 repaired on the way out
//                            (or refused, where the Style's texts are exact)
//   Bytes                    an array of numbers 0 to 255
//   UUID                     upper-case text, read in either case
//   Date                     as the Style says (ISO-8601 text or seconds)
//   std::optional<T>         T's form; left out when empty, and read as empty
//                            when missing or null
//   std::vector<T>           an array of T's form
//   records                  their own JSON: `writeJSON(w)` / `readJSON(in)`,
//                            or `write(w[, dates])` / `fromJSON(in[, dates])`,
//                            or `toJSON([dates])` / `fromJSON(in[, dates])`
//                            (the last needs json_impl.hpp where it is used)
// and a field names another form where its format fixes a special one:
//   rawText(read)            an enumeration as its `rawValue` text, read by
//                            `read(in)`; rawText(table) for an EnumTable
//   list(form), atMost(n, form), reserving(n, form)   an array of `form`;
//                            atMost refuses more than n elements, writing and
//                            reading (by count, before any element is read);
//                            reserving makes room for up to n elements at
//                            once (256 otherwise)
//   dateAs(form)             a date in a form of its own, whatever the Style
//   nullWhenEmpty(form)      an optional written as null when empty
//   withDefault(value[, form])   a field that reads as `value` when its key
//                            is missing or null, and is always written (in
//                            `form`): for every field added to a stored
//                            record after files were written without it, and
//                            for keys a format lets writers leave out, where
//                            the value read in their place is not "absent"
//                            (that is a std::optional's)
//   object(fields)           a record of its own list, written as one object
//   textMap(form)            a std::map keyed by text, as one object whose keys
//                            are the map's (written as they are), each value
//                            in `form`; only a map that keeps its keys in byte
//                            order (std::less), the order the writer needs
//   custom(write, read)      anything else: write(w, value, style) and
//                            read(in, style)
//   cases(alternative<A>("name", fields...), ...)   a std::variant of case
//                            records in the single-key form {"name":{...}},
//                            one alternative per variant alternative, in order
//                            (an unlabelled value is the field "_0")
//
// Include it in .cpp files only.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/record_fields.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::record {

// How a document writes its texts: with every ill-formed UTF-8 sequence
// replaced by U+FFFD, or exactly as they are (a text that is not valid UTF-8
// then fails the write), for documents whose texts are checked or signed.
enum class TextForm { repaired, exact };

// What a document fixes for every record it holds.
struct Style {
  DateForm dates = DateForm::iso8601;
  TextForm texts = TextForm::repaired;
};

template <class T>
T readWith(const json::In& in, const DefaultForm& form, const Style& style);
template <class T, class Form>
T readWith(const json::In& in, const Form& form, const Style& style);
template <class T>
void writeWith(json::Writer& w, const T& value, const DefaultForm& form, const Style& style);
template <class T, class Form>
void writeWith(json::Writer& w, const T& value, const Form& form, const Style& style);

// Records.

template <class R, class... F>
void writeObject(json::Writer& w, const R& record, const Fields<F...>& fields, const Style& style = {});
template <class R, class... F>
R readObject(const json::In& in, const Fields<F...>& fields, const Style& style = {});

namespace detail {

template <class T>
concept WireRecord = requires(const T& v, json::Writer& w, const json::In& in) {
  v.writeJSON(w);
  { T::readJSON(in) } -> std::convertible_to<T>;
};
template <class T>
concept DatedWriter = requires(const T& v, json::Writer& w, const json::In& in, DateForm d) {
  v.write(w, d);
  { T::fromJSON(in, d) } -> std::convertible_to<T>;
};
template <class T>
concept PlainWriter = requires(const T& v, json::Writer& w, const json::In& in) {
  v.write(w);
  { T::fromJSON(in) } -> std::convertible_to<T>;
};
template <class T>
concept DatedValue = requires(const T& v, const json::In& in, DateForm d) {
  v.toJSON(d);
  { T::fromJSON(in, d) } -> std::convertible_to<T>;
};
template <class T>
concept PlainValue = requires(const T& v, const json::In& in) {
  v.toJSON();
  { T::fromJSON(in) } -> std::convertible_to<T>;
};

}  // namespace detail

// The default forms.

template <class T>
void writeWith(json::Writer& w, const T& value, const DefaultForm&, const Style& style) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.integer(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (style.texts == TextForm::exact) {
      w.string(value);
    } else {
      w.validText(value);
    }
  } else if constexpr (std::is_same_v<T, Bytes>) {
    w.bytes(value);
  } else if constexpr (std::is_same_v<T, UUID>) {
    w.string(value.text());
  } else if constexpr (std::is_same_v<T, Date>) {
    json::writeDate(w, value, style.dates);
  } else if constexpr (IsVector<T>::value) {
    w.beginArray();
    for (const auto& element : value) writeWith(w, element, DefaultForm{}, style);
    w.endArray();
  } else if constexpr (detail::WireRecord<T>) {
    value.writeJSON(w);
  } else if constexpr (detail::DatedWriter<T>) {
    value.write(w, style.dates);
  } else if constexpr (detail::PlainWriter<T>) {
    value.write(w);
  } else if constexpr (detail::DatedValue<T>) {
    w.value(value.toJSON(style.dates));
  } else if constexpr (detail::PlainValue<T>) {
    w.value(value.toJSON());
  } else {
    static_assert(sizeof(T) == 0, "this type has no JSON form of its own: name one for the field");
  }
}

template <class T>
T readWith(const json::In& in, const DefaultForm&, const Style& style) {
  if constexpr (std::is_same_v<T, bool>) {
    return in.boolean();
  } else if constexpr (std::is_integral_v<T>) {
    return in.integer<T>();
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(in.number());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return in.string();
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return json::readBytes(in);
  } else if constexpr (std::is_same_v<T, UUID>) {
    return json::readUUID(in);
  } else if constexpr (std::is_same_v<T, Date>) {
    return json::readDate(in, style.dates);
  } else if constexpr (IsVector<T>::value) {
    using Element = typename T::value_type;
    return json::readList(in, [&](const json::In& e) { return readWith<Element>(e, DefaultForm{}, style); });
  } else if constexpr (detail::WireRecord<T>) {
    return T::readJSON(in);
  } else if constexpr (detail::DatedWriter<T> || detail::DatedValue<T>) {
    return T::fromJSON(in, style.dates);
  } else if constexpr (detail::PlainWriter<T> || detail::PlainValue<T>) {
    return T::fromJSON(in);
  } else {
    static_assert(sizeof(T) == 0, "this type has no JSON form of its own: name one for the field");
  }
}

// Any other form writes and reads its values itself.
template <class T, class Form>
void writeWith(json::Writer& w, const T& value, const Form& form, const Style& style) {
  form.write(w, value, style);
}
template <class T, class Form>
T readWith(const json::In& in, const Form& form, const Style& style) {
  return form.template read<T>(in, style);
}

// The named forms.

// An enumeration as its raw text (`rawValue(value)`), read by `read(in)`.
template <class Read>
struct RawText {
  Read readText;
  template <class E>
  void write(json::Writer& w, const E& value, const Style&) const {
    w.string(rawValue(value));
  }
  template <class E>
  E read(const json::In& in, const Style&) const {
    return readText(in);
  }
};
template <class Read>
  requires std::invocable<const Read&, const json::In&>
constexpr RawText<Read> rawText(Read read) {
  return {read};
}

// An enumeration through its EnumTable.
template <class Table>
struct TableText {
  const Table* table;
  template <class E>
  void write(json::Writer& w, const E& value, const Style&) const {
    w.string(table->rawValue(value));
  }
  template <class E>
  E read(const json::In& in, const Style&) const {
    return table->read(in);
  }
};
template <class Table>
  requires requires(const Table& t, const json::In& in) { t.read(in); }
constexpr TableText<Table> rawText(const Table& table) {
  return {&table};
}

// An array of `element` forms, of at most `most` elements. Reading reserves
// room for at most `reserved` elements before reading them (the count comes
// from the document: a million empty objects must fail at the first, not
// after a reservation made for all of them).
template <class Element>
struct List {
  std::size_t most = static_cast<std::size_t>(-1);
  std::size_t reserved = json::listReservedAtMost;
  Element element{};

  template <class T>
  void write(json::Writer& w, const std::vector<T>& values, const Style& style) const {
    if (values.size() > most) w.fail(fmt::format("{}, more than {}", countedText(values.size(), "element", "elements"), most));
    w.beginArray();
    for (const T& v : values) writeWith(w, v, element, style);
    w.endArray();
  }
  template <class V>
  V read(const json::In& in, const Style& style) const {
    using T = typename V::value_type;
    if (!in.isArray()) in.typeMismatch("an array");
    if (in.size() > most) {
      in.fail(json::JSONError::Kind::dataCorrupted, fmt::format("{}, more than {}", countedText(in.size(), "element", "elements"), most));
    }
    V out;
    out.reserve(std::min(in.size(), reserved));
    for (std::size_t i = 0; i < in.size(); ++i) out.push_back(readWith<T>(in.at(i), element, style));
    return out;
  }
  template <class T>
  void hash(Hasher& h, const std::vector<T>& values) const {
    h.add(values.size());
    for (const T& v : values) addField(h, element, v);
  }
};
template <class Element = DefaultForm>
constexpr List<Element> list(Element element = {}) {
  return {static_cast<std::size_t>(-1), json::listReservedAtMost, element};
}
template <class Element = DefaultForm>
constexpr List<Element> atMost(std::size_t most, Element element = {}) {
  return {most, json::listReservedAtMost, element};
}
// Any number of elements, room for up to `reserved` of them made at once.
template <class Element = DefaultForm>
constexpr List<Element> reserving(std::size_t reserved, Element element = {}) {
  return {static_cast<std::size_t>(-1), reserved, element};
}

// A date in `form`, whatever the document's style says.
struct DateAs {
  DateForm form = DateForm::iso8601;
  void write(json::Writer& w, const Date& value, const Style&) const { json::writeDate(w, value, form); }
  template <class T>
  T read(const json::In& in, const Style&) const {
    return json::readDate(in, form);
  }
};
constexpr DateAs dateAs(DateForm form) { return {form}; }

// A form that writes, reads and hashes its values in the `inner` form, and
// says something more about its field.
template <class Inner>
struct InInner {
  Inner inner{};
  template <class T>
  void write(json::Writer& w, const T& value, const Style& style) const {
    writeWith(w, value, inner, style);
  }
  template <class T>
  T read(const json::In& in, const Style& style) const {
    return readWith<T>(in, inner, style);
  }
  template <class T>
  void hash(Hasher& h, const T& value) const {
    addField(h, inner, value);
  }
};

// An optional written as null when empty (the default leaves it out).
template <class Inner>
struct NullWhenEmpty : InInner<Inner> {
  static constexpr bool writesNull = true;
};
template <class Inner = DefaultForm>
constexpr NullWhenEmpty<Inner> nullWhenEmpty(Inner inner = {}) {
  return {{inner}};
}

// A field whose missing (or null) key reads as `fallback`: the form of a
// field added to a stored record after files were written without it. The
// value is always written, in the `inner` form. `fallback` is anything the
// field's type is made from (a text field's default may be "").
template <class Default, class Inner>
struct WithDefault : InInner<Inner> {
  static constexpr bool readsDefault = true;
  Default fallback;
  template <class T>
  T defaultValue() const {
    return T(fallback);
  }
};
template <class Default, class Inner = DefaultForm>
constexpr WithDefault<Default, Inner> withDefault(Default fallback, Inner inner = {}) {
  return {{inner}, fallback};
}

// A record described by a list of its own, without JSON functions of its
// own (a record's part): one object. Hashed by its hashValue, as a record
// with JSON functions is.
template <class RecordFields>
struct Object {
  RecordFields fields;
  template <class T>
  void write(json::Writer& w, const T& value, const Style& style) const {
    writeObject(w, value, fields, style);
  }
  template <class T>
  T read(const json::In& in, const Style& style) const {
    return readObject<T>(in, fields, style);
  }
};
template <class... F>
constexpr Object<Fields<F...>> object(const Fields<F...>& fields) {
  return {fields};
}

// A std::map keyed by text in byte order: std::less compares texts by
// their bytes as unsigned values, the order a JSON object's keys are
// written in. Any other map (unordered, or ordered another way) is refused
// when the program is built, not by the writer when it runs.
template <class M>
struct IsByteOrderedTextMap : std::false_type {};
template <class V, class A>
struct IsByteOrderedTextMap<std::map<std::string, V, std::less<std::string>, A>> : std::true_type {};
template <class V, class A>
struct IsByteOrderedTextMap<std::map<std::string, V, std::less<>, A>> : std::true_type {};
template <class M>
concept ByteOrderedTextMap = IsByteOrderedTextMap<M>::value;
// The type an optional holds; any other type itself.
template <class T>
struct OptionalValue {
  using type = T;
};
template <class T>
struct OptionalValue<std::optional<T>> {
  using type = T;
};

// A std::map keyed by text, as one object: its keys are the map's, in the
// map's order (byte order, as the writer needs), written as they are; each
// value in the `value` form. Reading refuses anything but an object.
template <class Value>
struct TextMap {
  Value value{};

  template <ByteOrderedTextMap M>
  void write(json::Writer& w, const M& map, const Style& style) const {
    w.beginObject();
    for (const auto& [key, v] : map) {
      w.key(key);
      writeWith(w, v, value, style);
    }
    w.endObject();
  }
  template <ByteOrderedTextMap M>
  M read(const json::In& in, const Style& style) const {
    if (!in.isObject()) in.typeMismatch("an object");
    M out;
    for (const std::string& key : in.keys()) {
      out.emplace(key, readWith<typename M::mapped_type>(in[key], value, style));
    }
    return out;
  }
  // The count, then each key and its value.
  template <class M>
    requires ByteOrderedTextMap<typename OptionalValue<M>::type>
  void hash(Hasher& h, const M& map) const {
    if constexpr (IsOptional<M>::value) {
      h.add(map.has_value() ? 1u : 0u);
      if (map) hash(h, *map);
    } else {
      h.add(map.size());
      for (const auto& [key, v] : map) {
        h.addText(key);
        addField(h, value, v);
      }
    }
  }
};
template <class Value = DefaultForm>
constexpr TextMap<Value> textMap(Value value = {}) {
  return {value};
}

// A form of one's own: write(w, value, style) and read(in, style).
template <class Write, class Read>
struct Custom {
  Write writeValue;
  Read readValue;
  template <class T>
  void write(json::Writer& w, const T& value, const Style& style) const {
    writeValue(w, value, style);
  }
  template <class T>
  T read(const json::In& in, const Style& style) const {
    return readValue(in, style);
  }
};
template <class Write, class Read>
constexpr Custom<Write, Read> custom(Write write, Read read) {
  return {write, read};
}

// One case of an enumeration with data: its name and the fields of its
// record.
template <class A, class CaseFields>
struct Alternative {
  using Type = A;
  std::string_view name;
  CaseFields fields;
};
template <class A, class... F>
consteval Alternative<A, Fields<F...>> alternative(std::string_view name, F... f) {
  return {name, record::fields(f...)};
}

// A std::variant of case records in the single-key form {"name":{...}}.
// Only the listed names count among the keys; unless exactly one is present
// the read fails ("Invalid number of keys found, expected one"), and the
// case's value must be an object.
template <class... A>
struct Cases {
  std::tuple<A...> alternatives;

  // The case name of `value`.
  template <class V>
  std::string_view name(const V& value) const {
    return nameAt(value.index(), std::index_sequence_for<A...>{});
  }

  template <class V>
  void write(json::Writer& w, const V& value, const Style& style) const {
    check<V>();
    w.beginObject();
    writeCase(w, value, style, std::index_sequence_for<A...>{});
    w.endObject();
  }
  template <class V>
  V read(const json::In& in, const Style& style) const {
    check<V>();
    return readCase<V>(in, style, std::index_sequence_for<A...>{});
  }
  template <class V>
  void hash(Hasher& h, const V& value) const {
    check<V>();
    h.add(value.index());
    hashCase(h, value, std::index_sequence_for<A...>{});
  }

 private:
  template <class V>
  static constexpr void check() {
    static_assert(std::is_same_v<V, std::variant<typename A::Type...>>,
                  "the cases list the variant's alternatives, in order");
  }
  template <std::size_t... I>
  std::string_view nameAt(std::size_t index, std::index_sequence<I...>) const {
    std::string_view out;
    ((index == I ? (out = std::get<I>(alternatives).name, 0) : 0), ...);
    return out;
  }
  template <class V, std::size_t... I>
  void writeCase(json::Writer& w, const V& value, const Style& style, std::index_sequence<I...>) const {
    const auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
      const auto& alternative = std::get<N>(alternatives);
      w.key(alternative.name);
      writeObject(w, std::get<N>(value), alternative.fields, style);
    };
    ((value.index() == I ? (one(std::integral_constant<std::size_t, I>{}), 0) : 0), ...);
  }
  template <class V, std::size_t... I>
  V readCase(const json::In& in, const Style& style, std::index_sequence<I...>) const {
    const auto found = in.singleKey({std::get<I>(alternatives).name...});
    const json::In& body = found.second;
    std::optional<V> out;
    const auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
      using T = std::variant_alternative_t<N, V>;
      out.emplace(std::in_place_index<N>, readObject<T>(body, std::get<N>(alternatives).fields, style));
    };
    ((found.first == I ? (one(std::integral_constant<std::size_t, I>{}), 0) : 0), ...);
    return std::move(*out);
  }
  template <class V, std::size_t... I>
  void hashCase(Hasher& h, const V& value, std::index_sequence<I...>) const {
    ((value.index() == I ? (add(h, std::get<I>(value), std::get<I>(alternatives).fields), 0) : 0), ...);
  }
};
template <class... A>
consteval Cases<A...> cases(A... alternatives) {
  const std::array<std::string_view, sizeof...(A)> names{alternatives.name...};
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (names[i] == names[j]) detail::invalidList("record cases: a name is listed twice");
    }
  }
  return {{alternatives...}};
}

// Fields.

template <class F, class R>
void writeField(json::Writer& w, const F& field, const R& record, const Style& style) {
  using T = typename F::Type;
  const T& value = record.*field.member;
  if constexpr (IsOptional<T>::value) {
    if (!value) {
      if constexpr (requires { std::remove_cvref_t<decltype(field.form)>::writesNull; }) {
        w.key(field.key);
        w.null();
      }
      return;
    }
    w.key(field.key);
    writeWith(w, *value, field.form, style);
  } else {
    w.key(field.key);
    writeWith(w, value, field.form, style);
  }
}

template <class F, class R>
void readField(const json::In& in, const F& field, R& record, const Style& style) {
  using T = typename F::Type;
  if constexpr (requires { std::remove_cvref_t<decltype(field.form)>::readsDefault; }) {
    static_assert(!IsOptional<T>::value, "an optional reads as empty when missing: it needs no default");
    if (const auto member = in.optional(field.key)) {
      record.*field.member = readWith<T>(*member, field.form, style);
    } else {
      record.*field.member = field.form.template defaultValue<T>();
    }
  } else if constexpr (IsOptional<T>::value) {
    if (const auto member = in.optional(field.key)) {
      record.*field.member = readWith<typename T::value_type>(*member, field.form, style);
    } else {
      record.*field.member = std::nullopt;
    }
  } else {
    record.*field.member = readWith<T>(in[field.key], field.form, style);
  }
}

template <class R, class... F>
void writeObject(json::Writer& w, const R& record, const Fields<F...>& fields, const Style& style) {
  w.beginObject();
  fields.eachInKeyOrder([&](const auto& field) { writeField(w, field, record, style); });
  w.endObject();
}

template <class R, class... F>
R readObject(const json::In& in, const Fields<F...>& fields, const Style& style) {
  if (!in.isObject()) in.typeMismatch("an object");
  R out{};
  fields.each([&](const auto& field) { readField(in, field, out, style); });
  return out;
}

// The hash of a value through `form` (a variant through its cases).
template <class T, class Form>
std::size_t hashWith(const T& value, const Form& form) {
  Hasher h;
  addField(h, form, value);
  return h.value();
}

}  // namespace pollwick::record
