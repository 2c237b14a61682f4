#pragma once

// The one table type behind every closed enumeration: each row holds a case,
// its raw value (the text stored settings, documents and peers carry) and its
// title, and may hold more columns. Lookups go by case and by raw value;
// nothing depends on the order of the rows or on a case's number being a row
// index. Building a table is checked while compiling: the rows must list the
// cases numbered 0 to N-1 once each, and no raw value twice.
//
//   constexpr auto directions = enumTable<Direction>({
//       {Direction::out, "out", "OUT"},
//       {Direction::in, "in", "IN"},
//   });
//
// Rows with more columns are plain structs with the members `value`, `raw` and
// `title`, given as the template argument: `enumTable<MetricRow>({...})`.
//
// This header forward-declares nlohmann::json only; `toJSON` needs
// <nlohmann/json.hpp> where it is called.

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pollwick/core/failure.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick {

// The row of an enumeration with a raw value and a title.
template <class E>
struct EnumRow {
  E value;
  std::string_view raw;
  std::string_view title;
};

template <class Row, std::size_t N>
class EnumTable {
 public:
  using Enum = std::remove_cv_t<decltype(Row::value)>;
  static_assert(std::is_enum_v<Enum>, "a row's `value` is a case of the enumeration");
  static_assert(N > 0, "an enumeration has at least one case");

  consteval explicit EnumTable(const Row (&rows)[N]) {
    std::array<bool, N> seen{};
    for (std::size_t i = 0; i < N; ++i) {
      const auto number = static_cast<std::underlying_type_t<Enum>>(rows[i].value);
      if (number < 0 || static_cast<std::size_t>(number) >= N) {
        invalid("enum table: a case is numbered outside 0 to N-1 (is a row missing?)");
      }
      const auto position = static_cast<std::size_t>(number);
      if (seen[position]) invalid("enum table: a case is listed twice");
      seen[position] = true;
      for (std::size_t j = 0; j < i; ++j) {
        if (rows[j].raw == rows[i].raw) invalid("enum table: a raw value is listed twice");
      }
      rows_[i] = rows[i];
      raws_[i] = rows[i].raw;
      positions_[position] = i;
    }
  }

  static constexpr std::size_t size() { return N; }

  // The rows in table order (the order lists of all cases use).
  constexpr std::span<const Row, N> rows() const { return rows_; }
  // Every case in table order.
  constexpr std::array<Enum, N> cases() const {
    std::array<Enum, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = rows_[i].value;
    return out;
  }

  // The row of `value`. Every case of the enumeration has one; a value made by
  // casting a number outside the enumeration stops the program rather than
  // give another case's texts.
  constexpr const Row& row(Enum value) const { return rows_[position(value)]; }
  // Where the row of `value` stands in the table (0 to N-1), checked as
  // `row` is: the index for an array that holds one entry per case, in the
  // order of `rows()` and `cases()` (std::array<T, table.size()>).
  constexpr std::size_t position(Enum value) const {
    const auto number = static_cast<std::underlying_type_t<Enum>>(value);
    if (number < 0 || static_cast<std::size_t>(number) >= N) std::terminate();
    return positions_[static_cast<std::size_t>(number)];
  }
  constexpr std::string_view rawValue(Enum value) const { return row(value).raw; }
  constexpr std::string_view title(Enum value) const { return row(value).title; }

  // The case whose raw value is exactly `raw` (case-sensitive); nothing for
  // any other text.
  constexpr std::optional<Enum> fromRaw(std::string_view raw) const {
    for (const Row& r : rows_) {
      if (r.raw == raw) return r.value;
    }
    return std::nullopt;
  }

  // The same, failing with the area's error for any other text:
  // `makeError(raw)` builds the error value, thrown as Failure<error>.
  template <class MakeError>
  Enum fromRaw(std::string_view raw, MakeError&& makeError) const {
    if (const auto value = fromRaw(raw)) return *value;
    pollwick::fail(std::forward<MakeError>(makeError)(raw));
  }

  // JSON form: the raw value as a text. Reading anything but a text fails with
  // typeMismatch; a text that is no raw value fails with dataCorrupted naming
  // the text.
  Enum read(const json::In& in) const {
    return rows_[in.oneOfTexts(std::span<const std::string_view>(raws_))].value;
  }
  template <class Value = json::Value>
  Value toJSON(Enum value) const {
    return Value(std::string(rawValue(value)));
  }

 private:
  // Not a constant expression: reaching it while building a table at compile
  // time is a compile error that shows the reason.
  static void invalid(const char* reason) { throw reason; }

  std::array<Row, N> rows_{};
  std::array<std::string_view, N> raws_{};
  std::array<std::size_t, N> positions_{};  // row index of the case numbered i
};

// A table of EnumRow<E> (`E` an enumeration) or of a row struct of your own.
template <class T, std::size_t N>
  requires std::is_enum_v<T>
consteval EnumTable<EnumRow<T>, N> enumTable(const EnumRow<T> (&rows)[N]) {
  return EnumTable<EnumRow<T>, N>(rows);
}
template <class T, std::size_t N>
  requires std::is_class_v<T>
consteval EnumTable<T, N> enumTable(const T (&rows)[N]) {
  return EnumTable<T, N>(rows);
}

}  // namespace pollwick
