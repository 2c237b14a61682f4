#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick {

// How the byte inspector reads a selection of bytes. The raw value (the case
// name) is what stored settings and JSON carry; a text that is none of the
// names reads as nothing (byteInterpretationFromRaw) or fails (JSON).
enum class ByteInterpretation { uint8, uint16, uint32, uint64, int8, int16, int32, int64, ascii, utf8, bitField };

// Every interpretation, in the order pickers list them.
inline constexpr std::array<ByteInterpretation, 11> allByteInterpretations = {
    ByteInterpretation::uint8,  ByteInterpretation::uint16, ByteInterpretation::uint32,
    ByteInterpretation::uint64, ByteInterpretation::int8,   ByteInterpretation::int16,
    ByteInterpretation::int32,  ByteInterpretation::int64,  ByteInterpretation::ascii,
    ByteInterpretation::utf8,   ByteInterpretation::bitField,
};

std::string_view rawValue(ByteInterpretation interpretation);
// Nothing for a text that is not one of the case names.
std::optional<ByteInterpretation> byteInterpretationFromRaw(std::string_view raw);
// "UInt8", "UInt16", ..., "ASCII", "UTF-8", "Bit Field".
std::string_view title(ByteInterpretation interpretation);
// Bytes read by the integer interpretations; nothing for the text and bit readings.
std::optional<int> byteWidth(ByteInterpretation interpretation);
// Whether the byte-order choice matters (the multi-byte integers).
bool usesByteOrder(ByteInterpretation interpretation);

enum class ByteOrder { little, big };

inline constexpr std::array<ByteOrder, 2> allByteOrders = {ByteOrder::little, ByteOrder::big};

// "little" / "big".
std::string_view rawValue(ByteOrder order);
std::optional<ByteOrder> byteOrderFromRaw(std::string_view raw);
// "Little Endian" / "Big Endian".
std::string_view title(ByteOrder order);

// JSON form of both: the raw value as a text. Reading any other text fails
// with dataCorrupted naming it.
namespace json {
class In;
nlohmann::json toJSON(ByteInterpretation interpretation);
ByteInterpretation readByteInterpretation(const In& in);
nlohmann::json toJSON(ByteOrder order);
ByteOrder readByteOrder(const In& in);
}  // namespace json

// What the byte inspector shows for a selection.
struct InterpretedValue {
  std::string text;                    // the main reading; "—" when there is nothing to show
  std::string detail;                  // a secondary line; may be empty
  std::optional<std::string> problem;  // a warning about the selection

  bool operator==(const InterpretedValue&) const = default;
};

std::size_t hashValue(const InterpretedValue& value);

namespace ByteInterpreter {

// Reads the selection [lower, upper) of `bytes` as `interpretation`. Never
// fails: every problem with the selection is reported in the result. Both
// ends are clamped into the payload; a range whose lower end lies above its
// upper end selects nothing.
InterpretedValue interpret(ByteSpan bytes, std::int64_t lower, std::int64_t upper,
                           ByteInterpretation interpretation, ByteOrder order);

}  // namespace ByteInterpreter

}  // namespace pollwick

template <>
struct std::hash<pollwick::InterpretedValue> {
  std::size_t operator()(const pollwick::InterpretedValue& v) const { return pollwick::hashValue(v); }
};
