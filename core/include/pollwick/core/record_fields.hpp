#pragma once

// A record's fields listed once, as keys and member pointers, so that its
// hash and its JSON form (record_json.hpp) are derived from one list instead
// of being written out member by member:
//
//   constexpr auto replyFields = record::fields(
//       record::field("requestID", &CommandReply::requestID),
//       record::field("outcome", &CommandReply::outcome, record::rawText(outcomes)),
//       record::field("reasons", &CommandReply::reasons));
//
//   std::size_t hashValue(const CommandReply& r) { return record::hash(r, replyFields); }
//
// The list follows the record's declaration order, which is also the order
// fields are read and hashed in; JSON objects are written in the byte order
// of their keys, worked out when the list is made (at compile time: a key
// listed twice does not compile). A field takes the form its type gives it
// unless a form is named as a third argument (see record_json.hpp for the
// forms). Equality stays the record's own `operator== = default`, which
// compares every member: a round trip through the list then shows a member
// the list forgot.
//
// Include this header, and record_json.hpp, in the .cpp files that define a
// record's functions, not in public headers: the templates are instantiated
// where they are used.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick::record {

// The form a field's type gives it.
struct DefaultForm {};

// One field of a record R: its JSON key, its member and its form.
template <class R, class T, class Form = DefaultForm>
struct Field {
  using Record = R;
  using Type = T;

  std::string_view key;
  T R::*member;
  Form form{};
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return {key, member, {}};
}
template <class R, class T, class Form>
constexpr Field<R, T, Form> field(std::string_view key, T R::*member, Form form) {
  return {key, member, form};
}

// The fields of one record, in declaration order, with the order of their
// keys.
template <class... F>
struct Fields {
  static constexpr std::size_t count = sizeof...(F);

  std::tuple<F...> list;
  // keyOrder[i]: the position in `list` of the i-th key in byte order.
  std::array<std::size_t, sizeof...(F)> keyOrder{};

  // Calls `visit(field)` for every field in declaration order.
  template <class Visit>
  constexpr void each(Visit&& visit) const {
    std::apply([&](const F&... f) { (visit(f), ...); }, list);
  }
  // Calls `visit(field)` for every field in the byte order of the keys.
  template <class Visit>
  constexpr void eachInKeyOrder(Visit&& visit) const {
    for (const std::size_t position : keyOrder) at(position, visit);
  }

 private:
  template <class Visit, std::size_t... I>
  constexpr void atImpl(std::size_t position, Visit& visit, std::index_sequence<I...>) const {
    ((position == I ? (visit(std::get<I>(list)), 0) : 0), ...);
  }
  template <class Visit>
  constexpr void at(std::size_t position, Visit& visit) const {
    atImpl(position, visit, std::index_sequence_for<F...>{});
  }
};

namespace detail {
// Not a constant expression: reaching it while a list is made is a compile
// error that shows the reason.
inline void invalidList(const char* reason) { throw reason; }
}  // namespace detail

// The list of `f`, one record's fields in declaration order. Made at compile
// time; every key must be different.
template <class... F>
consteval Fields<F...> fields(F... f) {
  Fields<F...> out{{f...}, {}};
  const std::array<std::string_view, sizeof...(F)> keys{f.key...};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out.keyOrder[i] = i;
    for (std::size_t j = 0; j < i; ++j) {
      if (keys[i] == keys[j]) detail::invalidList("record fields: a key is listed twice");
    }
  }
  // Insertion sort: a record has a few dozen fields at most.
  for (std::size_t i = 1; i < keys.size(); ++i) {
    for (std::size_t j = i; j > 0 && keys[out.keyOrder[j]] < keys[out.keyOrder[j - 1]]; --j) {
      std::swap(out.keyOrder[j], out.keyOrder[j - 1]);
    }
  }
  return out;
}

// Hashing.

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};

template <class T>
concept HasHashValue = requires(const T& v) {
  { hashValue(v) } -> std::convertible_to<std::size_t>;
};

// Adds a value of a field's type to `h`, consistently with the type's
// equality: texts by content, floats by number (0.0 and -0.0 alike),
// optionals and lists by presence or count first, records by their
// `hashValue`.
template <class T>
void addValue(Hasher& h, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    h.add(value ? 1u : 0u);
  } else if constexpr (std::is_enum_v<T>) {
    h.add(static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    h.addSigned(value);
  } else if constexpr (std::is_integral_v<T>) {
    h.add(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    h.addDouble(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    h.addText(value);
  } else if constexpr (std::is_same_v<T, Date>) {
    h.addDouble(value.sinceReferenceDate);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    h.add(value.size());
    h.addText(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  } else if constexpr (IsOptional<T>::value) {
    h.add(value.has_value() ? 1u : 0u);
    if (value) addValue(h, *value);
  } else if constexpr (IsVector<T>::value) {
    h.add(value.size());
    for (const auto& element : value) addValue(h, element);
  } else if constexpr (IsVariant<T>::value) {
    h.add(value.index());
    std::visit([&h](const auto& alternative) { addValue(h, alternative); }, value);
  } else {
    static_assert(HasHashValue<T>, "a field's type needs a hashValue (or a form that hashes it)");
    h.add(hashValue(value));
  }
}

// A form may hash its values itself (`void hash(Hasher&, const T&) const`).
template <class Form, class T>
void addField(Hasher& h, const Form& form, const T& value) {
  if constexpr (requires { form.hash(h, value); }) {
    form.hash(h, value);
  } else {
    addValue(h, value);
  }
}

// Adds every field of `record` to `h`, in declaration order.
template <class R, class... F>
void add(Hasher& h, const R& record, const Fields<F...>& fields) {
  fields.each([&](const auto& f) { addField(h, f.form, record.*f.member); });
}

// The hash of `record` over its fields.
template <class R, class... F>
std::size_t hash(const R& record, const Fields<F...>& fields) {
  Hasher h;
  add(h, record, fields);
  return h.value();
}

}  // namespace pollwick::record
