#pragma once

// A plain record's members, seen whatever its own functions list: how many
// it has, each visited in turn, and a record made with every member set to
// something other than its default value. A round trip of such a record
// through its JSON shows a member its field list left out, because nothing
// else knows of the member to carry it across:
//
//   POLLWICK_EVERY_MEMBER_SURVIVES(ReportRecords, ReportDocument, ReportDeviceInfo);
//
// A member of a type that `fill` cannot set fails to compile, naming the
// type: specialize testing::Filler for it beside the test.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/observed.hpp"
#include "pollwick/core/record_json.hpp"
#include "pollwick/core/shared_text.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick::testing {

namespace record_members {

// Converts to any member's type, only where nothing is evaluated.
struct AnyMember {
  template <class T>
  operator T&() const&& noexcept;  // NOLINT(google-explicit-constructor)
};

template <class R, class... A>
constexpr std::size_t countMembers() {
  if constexpr (requires { R{A{}..., AnyMember{}}; }) {
    return countMembers<R, A..., AnyMember>();
  } else {
    return sizeof...(A);
  }
}

}  // namespace record_members

// The number of members of the aggregate R.
template <class R>
constexpr std::size_t memberCount() {
  static_assert(std::is_aggregate_v<R>, "only a plain record's members can be counted");
  return record_members::countMembers<R>();
}

template <class R, class Visit>
void forEachMemberBeyond8(R& record, Visit& v);
template <class R, class Visit>
void forEachMemberBeyond16(R& record, Visit& v);

// Calls visit(member) for each member of `record` in declaration order
// (records of up to 28 members).
template <class R, class Visit>
void forEachMember(R& record, Visit&& visit) {
  constexpr std::size_t n = memberCount<std::remove_const_t<R>>();
  // clang-format off
  if constexpr (n == 0) {
  } else if constexpr (n == 1) { auto& [a] = record; visit(a);
  } else if constexpr (n == 2) { auto& [a, b] = record; visit(a); visit(b);
  } else if constexpr (n == 3) { auto& [a, b, c] = record; visit(a); visit(b); visit(c);
  } else if constexpr (n == 4) { auto& [a, b, c, d] = record; visit(a); visit(b); visit(c); visit(d);
  } else if constexpr (n == 5) { auto& [a, b, c, d, e] = record; visit(a); visit(b); visit(c); visit(d); visit(e);
  } else if constexpr (n == 6) { auto& [a, b, c, d, e, f] = record; visit(a); visit(b); visit(c); visit(d); visit(e); visit(f);
  } else if constexpr (n == 7) { auto& [a, b, c, d, e, f, g] = record; visit(a); visit(b); visit(c); visit(d); visit(e); visit(f); visit(g);
  } else if constexpr (n == 8) { auto& [a, b, c, d, e, f, g, h] = record; visit(a); visit(b); visit(c); visit(d); visit(e); visit(f); visit(g); visit(h);
  } else {
    forEachMemberBeyond8(record, visit);
  }
  // clang-format on
}

template <class R, class Visit>
void forEachMemberBeyond8(R& record, Visit& v) {
  constexpr std::size_t n = memberCount<std::remove_const_t<R>>();
  // clang-format off
  if constexpr (n == 9) { auto& [a, b, c, d, e, f, g, h, i] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i);
  } else if constexpr (n == 10) { auto& [a, b, c, d, e, f, g, h, i, j] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j);
  } else if constexpr (n == 11) { auto& [a, b, c, d, e, f, g, h, i, j, k] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k);
  } else if constexpr (n == 12) { auto& [a, b, c, d, e, f, g, h, i, j, k, l] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l);
  } else if constexpr (n == 13) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m);
  } else if constexpr (n == 14) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o);
  } else if constexpr (n == 15) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p);
  } else if constexpr (n == 16) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p); v(q);
  } else {
    forEachMemberBeyond16(record, v);
  }
  // clang-format on
}

template <class R, class Visit>
void forEachMemberBeyond16(R& record, Visit& v) {
  constexpr std::size_t n = memberCount<std::remove_const_t<R>>();
  // clang-format off
  if constexpr (n == 17) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p); v(q); v(r);
  } else if constexpr (n == 18) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p); v(q); v(r); v(s);
  } else if constexpr (n == 19) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p); v(q); v(r); v(s); v(t);
  } else if constexpr (n == 20) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p); v(q); v(r); v(s); v(t); v(u);
  } else if constexpr (n == 21) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, w] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p); v(q); v(r); v(s); v(t); v(u); v(w);
  } else if constexpr (n == 22) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, w, x] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p); v(q); v(r); v(s); v(t); v(u); v(w); v(x);
  } else if constexpr (n == 23) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, w, x, y] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p); v(q); v(r); v(s); v(t); v(u); v(w); v(x); v(y);
  } else if constexpr (n == 24) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, w, x, y, z] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p); v(q); v(r); v(s); v(t); v(u); v(w); v(x); v(y); v(z);
  } else if constexpr (n == 25) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, w, x, y, z, a1] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p); v(q); v(r); v(s); v(t); v(u); v(w); v(x); v(y); v(z); v(a1);
  } else if constexpr (n == 26) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, w, x, y, z, a1, b1] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p); v(q); v(r); v(s); v(t); v(u); v(w); v(x); v(y); v(z); v(a1); v(b1);
  } else if constexpr (n == 27) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, w, x, y, z, a1, b1, c1] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p); v(q); v(r); v(s); v(t); v(u); v(w); v(x); v(y); v(z); v(a1); v(b1); v(c1);
  } else if constexpr (n == 28) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, w, x, y, z, a1, b1, c1, d1] = record; v(a); v(b); v(c); v(d); v(e); v(f); v(g); v(h); v(i); v(j); v(k); v(l); v(m); v(o); v(p); v(q); v(r); v(s); v(t); v(u); v(w); v(x); v(y); v(z); v(a1); v(b1); v(c1); v(d1);
  } else {
    static_assert(n <= 28, "a record of more than 28 members: add the next cases");
  }
  // clang-format on
}

// A value just made, as a record's member starts. A record nested in
// another whose members have initializers is not default-constructible in
// the library's eyes while the outer one is incomplete (a std::optional or
// std::variant of it is then made only from a value), and a variant of such
// records is made from its first: specialize for a record holding one.
template <class T>
struct Maker {
  static T make() { return T{}; }
};
template <class T>
T made() {
  return Maker<T>::make();
}
template <class First, class... Rest>
struct Maker<std::variant<First, Rest...>> {
  static std::variant<First, Rest...> make() {
    return std::variant<First, Rest...>(std::in_place_index<0>, made<First>());
  }
};

// Sets a value to something other than what it holds (its default, in a
// record just made). Specialize for a type the cases below cannot set, or
// whose reader asks more of its values.
template <class T, class = void>
struct Filler;

template <class T>
void fill(T& value) {
  Filler<T>::fill(value);
}

template <class T>
struct Filler<T, std::enable_if_t<std::is_same_v<T, bool>>> {
  static void fill(bool& value) { value = !value; }
};
template <class T>
struct Filler<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void fill(T& value) { value = static_cast<T>(value + 1); }
};
template <class T>
struct Filler<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static void fill(T& value) { value += 0.5; }
};
// Another case of an enumeration whose cases are numbered from 0: the
// first, or from the first the second. An enumeration of one case, or
// numbered otherwise, needs a Filler of its own.
template <class T>
struct Filler<T, std::enable_if_t<std::is_enum_v<T>>> {
  static void fill(T& value) {
    using U = std::underlying_type_t<T>;
    value = static_cast<T>(static_cast<U>(value) == 0 ? 1 : 0);
  }
};
template <>
struct Filler<std::string> {
  static void fill(std::string& value) { value += "filled"; }
};
template <>
struct Filler<SharedText> {
  static void fill(SharedText& value) { value = SharedText(std::string(value) + "filled"); }
};
template <>
struct Filler<UUID> {
  static void fill(UUID& value) { value = *UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"); }
};
// A day later: whole seconds, which every date form keeps.
template <>
struct Filler<Date> {
  static void fill(Date& value) { value.sinceReferenceDate += 86400; }
};
template <class T>
struct Filler<std::optional<T>> {
  static void fill(std::optional<T>& value) {
    if (!value) value.emplace(made<T>());
    testing::fill(*value);
  }
};
template <class T>
struct Filler<Observed<T>> {
  static void fill(Observed<T>& value) {
    T inner = value.hasValue() ? value.value() : made<T>();
    testing::fill(inner);
    value = Observed<T>(std::move(inner));
  }
};
// One more element.
template <class T, class A>
struct Filler<std::vector<T, A>> {
  static void fill(std::vector<T, A>& value) {
    T element = made<T>();
    testing::fill(element);
    value.push_back(std::move(element));
  }
};
// One more entry (the first key filled: a map is filled when empty).
template <class K, class V, class C, class A>
struct Filler<std::map<K, V, C, A>> {
  static void fill(std::map<K, V, C, A>& value) {
    K key = made<K>();
    testing::fill(key);
    V entry = made<V>();
    testing::fill(entry);
    value.emplace(std::move(key), std::move(entry));
  }
};
// Which alternative a variant is filled with: the turn's, counted around
// its alternatives (so that turns 0, 1, 2, ... reach every alternative of
// every variant); turn 1 gives every variant its second alternative, never
// the first one a record is made with.
inline std::size_t& variantTurn() {
  static std::size_t turn = 1;
  return turn;
}
// The most alternatives a variant of the record has (1 without variants):
// the turns that reach them all.
template <class T>
std::size_t mostAlternatives();

// The turn's alternative, filled.
template <class... T>
struct Filler<std::variant<T...>> {
  static void fill(std::variant<T...>& value) {
    const std::size_t next = variantTurn() % sizeof...(T);
    emplaceAt(value, next, std::index_sequence_for<T...>{});
    std::visit([](auto& alternative) { testing::fill(alternative); }, value);
  }

 private:
  template <std::size_t... I>
  static void emplaceAt(std::variant<T...>& value, std::size_t index, std::index_sequence<I...>) {
    ((index == I ? (value.template emplace<I>(made<std::variant_alternative_t<I, std::variant<T...>>>()), 0) : 0),
     ...);
  }
};
// A plain record: each member (a std::array: each element).
template <class T>
struct Filler<T, std::enable_if_t<std::is_class_v<T> && std::is_aggregate_v<T>>> {
  static void fill(T& value) {
    forEachMember(value, [](auto& member) { testing::fill(member); });
  }
};

// A record of type R with every member filled, its variants with the
// alternatives of `turn`.
template <class R>
R filledRecord(std::size_t turn = 1) {
  const std::size_t before = variantTurn();
  variantTurn() = turn;
  R record = made<R>();
  fill(record);
  variantTurn() = before;
  return record;
}

// Each member of `record` differs from the member of a record just made,
// but its first `headerMembers` (a document's format tag and version, which
// its reader takes only at their defaults): the record is fit to show a
// member a round trip loses.
template <class R>
void expectEveryMemberSet(const R& record, std::size_t headerMembers = 0) {
  const R fresh = made<R>();
  std::vector<const void*> freshMembers;
  forEachMember(fresh, [&](const auto& member) { freshMembers.push_back(&member); });
  std::size_t index = 0;
  forEachMember(record, [&](const auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
    const bool kept = index < headerMembers;
    EXPECT_EQ(member == *static_cast<const M*>(freshMembers[index]), kept)
        << "member " << index << (kept ? " was to keep its default" : " keeps its default");
    ++index;
  });
}

template <class R>
concept HasOwnJSON = record::detail::WireRecord<R> || record::detail::DatedWriter<R> ||
                     record::detail::PlainWriter<R> || record::detail::DatedValue<R> ||
                     record::detail::PlainValue<R>;

template <class R>
R throughJSON(const R& value, record::Style style = {}) {
  if constexpr (HasOwnJSON<R>) {
    std::string text;
    {
      json::TextWriter writer(text, {.pretty = false});
      record::writeWith(writer, value, record::DefaultForm{}, style);
    }
    const json::Tree tree = json::parseTree(text);
    return record::readWith<R>(json::In(tree), record::DefaultForm{}, style);
  } else {
    return R::decode(value.encoded());
  }
}

namespace record_members {
template <class T>
struct Alternatives {
  static std::size_t most() {
    if constexpr (std::is_class_v<T> && std::is_aggregate_v<T> && !std::is_same_v<T, Date> &&
                  !std::is_same_v<T, UUID>) {
      std::size_t n = 1;
      const auto each = [&n](const auto& member) {
        n = std::max(n, Alternatives<std::remove_cvref_t<decltype(member)>>::most());
      };
      const T record = made<T>();
      forEachMember(record, each);
      return n;
    } else {
      return 1;
    }
  }
};
template <class... T>
struct Alternatives<std::variant<T...>> {
  static std::size_t most() { return std::max({sizeof...(T), Alternatives<T>::most()...}); }
};
template <class T>
struct Alternatives<std::optional<T>> : Alternatives<T> {};
template <class T, class A>
struct Alternatives<std::vector<T, A>> : Alternatives<T> {};
template <class K, class V, class C, class A>
struct Alternatives<std::map<K, V, C, A>> : Alternatives<V> {};
}  // namespace record_members

template <class T>
std::size_t mostAlternatives() {
  return record_members::Alternatives<T>::most();
}

// The records a round-trip test starts from: every member filled, the
// variants' alternatives as `turn` says, but the first `headerMembers`
// members, which keep their defaults. Specialize for a record whose reader
// asks more.
template <class R>
struct RecordSample {
  static constexpr std::size_t headerMembers = 0;
  static R make(std::size_t turn) { return filledRecord<R>(turn); }
};
// A document whose first `n` members are its header.
template <class R, std::size_t n>
struct DocumentSample {
  static constexpr std::size_t headerMembers = n;
  static R make(std::size_t turn) {
    R record = filledRecord<R>(turn);
    R fresh = made<R>();
    std::vector<void*> freshMembers;
    forEachMember(fresh, [&](auto& member) { freshMembers.push_back(&member); });
    std::size_t index = 0;
    forEachMember(record, [&](auto& member) {
      using M = std::remove_cvref_t<decltype(member)>;
      if (index < n) member = std::move(*static_cast<M*>(freshMembers[index]));
      ++index;
    });
    return record;
  }
};

// Every member of the samples of R survives a round trip through R's JSON,
// in as many turns as reach each alternative of its variants.
template <class R>
void expectEveryMemberSurvives() {
  using Sample = RecordSample<R>;
  expectEveryMemberSet(Sample::make(1), Sample::headerMembers);
  for (std::size_t turn = 0; turn < std::max<std::size_t>(mostAlternatives<R>(), 2); ++turn) {
    SCOPED_TRACE(fmt::format("the alternatives of turn {}", turn));
    const R sample = Sample::make(turn);
    EXPECT_TRUE(throughJSON(sample) == sample);
  }
}

}  // namespace pollwick::testing

// A typed test `Suite` over the records given: every member of each survives
// a round trip through its JSON.
#define POLLWICK_EVERY_MEMBER_SURVIVES(Suite, ...)                    \
  template <class R>                                                  \
  class Suite : public ::testing::Test {};                            \
  using Suite##Types = ::testing::Types<__VA_ARGS__>;                 \
  TYPED_TEST_SUITE(Suite, Suite##Types);                              \
  TYPED_TEST(Suite, EveryMemberSurvives) {                            \
    ::pollwick::testing::expectEveryMemberSurvives<TypeParam>();      \
  }                                                                   \
  static_assert(true, "")
