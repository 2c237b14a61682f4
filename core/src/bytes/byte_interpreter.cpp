#include "pollwick/core/bytes/byte_interpreter.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {
namespace {

constexpr std::string_view kNothing = "—";

struct InterpretationRow {
  ByteInterpretation value;
  std::string_view raw;
  std::string_view title;
  int width;  // 0: no fixed width
  bool usesOrder;
};

constexpr auto interpretations = enumTable<InterpretationRow>({
    {ByteInterpretation::uint8, "uint8", "UInt8", 1, false},
    {ByteInterpretation::uint16, "uint16", "UInt16", 2, true},
    {ByteInterpretation::uint32, "uint32", "UInt32", 4, true},
    {ByteInterpretation::uint64, "uint64", "UInt64", 8, true},
    {ByteInterpretation::int8, "int8", "Int8", 1, false},
    {ByteInterpretation::int16, "int16", "Int16", 2, true},
    {ByteInterpretation::int32, "int32", "Int32", 4, true},
    {ByteInterpretation::int64, "int64", "Int64", 8, true},
    {ByteInterpretation::ascii, "ascii", "ASCII", 0, false},
    {ByteInterpretation::utf8, "utf8", "UTF-8", 0, false},
    {ByteInterpretation::bitField, "bitField", "Bit Field", 0, false},
});
static_assert(interpretations.cases() == allByteInterpretations, "pickers list the table's cases in its order");

constexpr auto byteOrders = enumTable<ByteOrder>({
    {ByteOrder::little, "little", "Little Endian"},
    {ByteOrder::big, "big", "Big Endian"},
});
static_assert(byteOrders.cases() == allByteOrders);

bool isSigned(ByteInterpretation interpretation) {
  switch (interpretation) {
    case ByteInterpretation::int8:
    case ByteInterpretation::int16:
    case ByteInterpretation::int32:
    case ByteInterpretation::int64:
      return true;
    default:
      return false;
  }
}

InterpretedValue nothing(std::string problem) {
  return InterpretedValue{std::string(kNothing), std::string(), std::move(problem)};
}

InterpretedValue integer(ByteSpan selection, ByteInterpretation interpretation, ByteOrder order) {
  const InterpretationRow& r = interpretations.row(interpretation);
  const auto w = static_cast<std::size_t>(r.width);
  const std::size_t n = selection.size();
  if (n < w) return nothing(fmt::format("{} needs {} bytes; {} selected.", r.title, w, n));

  std::uint64_t v = 0;
  for (std::size_t k = 0; k < w; ++k) {
    const std::uint64_t b = selection[k];
    if (order == ByteOrder::little) {
      v |= b << (8 * k);
    } else {
      v = (v << 8) | b;
    }
  }

  InterpretedValue out;
  if (isSigned(interpretation)) {
    // Two's complement of w bytes: sign-extend from the top bit of the run.
    std::int64_t s;
    if (w == 8) {
      s = static_cast<std::int64_t>(v);
    } else {
      const std::uint64_t signBit = std::uint64_t{1} << (8 * w - 1);
      s = (v & signBit) ? static_cast<std::int64_t>(v) - static_cast<std::int64_t>(signBit << 1)
                        : static_cast<std::int64_t>(v);
    }
    out.text = fmt::format("{}", s);
  } else {
    out.text = fmt::format("{}", v);
  }
  out.detail = fmt::format("0x{:0{}X}", v, 2 * w);
  if (n > w) out.problem = fmt::format("Read the first {} of {} selected bytes.", w, n);
  return out;
}

bool isPrintable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

InterpretedValue ascii(ByteSpan selection) {
  InterpretedValue out;
  out.text.reserve(selection.size());
  bool nonPrintable = false;
  for (const std::uint8_t b : selection) {
    if (isPrintable(b)) {
      out.text.push_back(static_cast<char>(b));
    } else {
      out.text.push_back('.');
      if (b != 0x09 && b != 0x0A && b != 0x0D) nonPrintable = true;
    }
  }
  out.detail = fmt::format("{} bytes", selection.size());
  if (nonPrintable) out.problem = "Contains non-printable bytes (shown as \".\"); this may not be text.";
  return out;
}

InterpretedValue utf8(ByteSpan selection) {
  const std::string_view text(reinterpret_cast<const char*>(selection.data()), selection.size());
  if (!isValidUTF8(text)) return nothing("Not valid UTF-8.");
  InterpretedValue out;
  out.text.assign(text);
  out.detail = fmt::format("{}", countedText(graphemeCount(text), "character", "characters"));
  return out;
}

InterpretedValue bitField(ByteSpan selection, std::int64_t start) {
  constexpr std::size_t kShownEntries = 16;
  InterpretedValue out;
  out.text.reserve(selection.size() * 9);
  std::string entries;
  std::size_t entryCount = 0;
  for (std::size_t i = 0; i < selection.size(); ++i) {
    const std::uint8_t b = selection[i];
    if (i != 0) out.text.push_back(' ');
    for (int bit = 7; bit >= 0; --bit) out.text.push_back((b >> bit) & 1 ? '1' : '0');
    for (int bit = 0; bit < 8 && entryCount < kShownEntries; ++bit) {
      if (!((b >> bit) & 1)) continue;
      if (entryCount != 0) entries.append(", ");
      entries.append(fmt::format("byte {} bit {}", start + static_cast<std::int64_t>(i), bit));
      ++entryCount;
    }
  }
  out.detail = entryCount != 0 ? "Set: " + entries : "No bits set";
  return out;
}

}  // namespace

std::string_view rawValue(ByteInterpretation interpretation) { return interpretations.rawValue(interpretation); }

std::optional<ByteInterpretation> byteInterpretationFromRaw(std::string_view raw) {
  return interpretations.fromRaw(raw);
}

std::string_view title(ByteInterpretation interpretation) { return interpretations.title(interpretation); }

std::optional<int> byteWidth(ByteInterpretation interpretation) {
  const int w = interpretations.row(interpretation).width;
  if (w == 0) return std::nullopt;
  return w;
}

bool usesByteOrder(ByteInterpretation interpretation) { return interpretations.row(interpretation).usesOrder; }

std::string_view rawValue(ByteOrder order) { return byteOrders.rawValue(order); }

std::optional<ByteOrder> byteOrderFromRaw(std::string_view raw) { return byteOrders.fromRaw(raw); }

std::string_view title(ByteOrder order) { return byteOrders.title(order); }

namespace json {

ByteInterpretation readByteInterpretation(const In& in) { return interpretations.read(in); }
ByteOrder readByteOrder(const In& in) { return byteOrders.read(in); }

}  // namespace json

std::size_t hashValue(const InterpretedValue& value) {
  Hasher h;
  h.addText(value.text);
  h.addText(value.detail);
  h.add(value.problem ? 1 : 0);
  if (value.problem) h.addText(*value.problem);
  return h.value();
}

namespace ByteInterpreter {

InterpretedValue interpret(ByteSpan bytes, std::int64_t lower, std::int64_t upper,
                           ByteInterpretation interpretation, ByteOrder order) {
  const auto count = static_cast<std::int64_t>(bytes.size());
  const std::int64_t start = std::clamp<std::int64_t>(lower, 0, count);
  const std::int64_t end = std::clamp<std::int64_t>(upper, 0, count);
  if (end <= start) return nothing("No bytes selected.");
  const ByteSpan selection =
      bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));

  switch (interpretation) {
    case ByteInterpretation::uint8:
    case ByteInterpretation::uint16:
    case ByteInterpretation::uint32:
    case ByteInterpretation::uint64:
    case ByteInterpretation::int8:
    case ByteInterpretation::int16:
    case ByteInterpretation::int32:
    case ByteInterpretation::int64:
      return integer(selection, interpretation, order);
    case ByteInterpretation::ascii:
      return ascii(selection);
    case ByteInterpretation::utf8:
      return utf8(selection);
    case ByteInterpretation::bitField:
      return bitField(selection, start);
  }
  return nothing("No bytes selected.");
}

}  // namespace ByteInterpreter

}  // namespace pollwick
