#include "pollwick/app_inspector/transfer_texts.hpp"

#include <iterator>

#include <fmt/format.h>

#include "pollwick/core/enum_table.hpp"

namespace pollwick {

namespace transfer_texts_detail {

constexpr std::string_view unavailableText = "Unavailable";
constexpr std::string_view notSupportedText = "Not Supported";
constexpr std::string_view hexDigits = "0123456789ABCDEF";

constexpr auto columns = enumTable<TransferGridColumnInfo>({
    {TransferGridColumn::time, "time", "Timestamp", 92, false},
    {TransferGridColumn::id, "id", "Transfer ID", 64, true},
    {TransferGridColumn::device, "device", "Device", 96, false},
    {TransferGridColumn::endpoint, "endpoint", "Endpoint", 54, false},
    {TransferGridColumn::direction, "direction", "Direction", 86, false},
    {TransferGridColumn::type, "type", "Transfer Type", 72, false},
    {TransferGridColumn::size, "size", "Payload Size", 70, true},
    {TransferGridColumn::status, "status", "Status", 70, false},
    {TransferGridColumn::duration, "duration", "Duration", 74, true},
    {TransferGridColumn::interval, "interval", "Interval", 74, true},
    {TransferGridColumn::data, "data", "Data", 230, false},
    {TransferGridColumn::annotation, "annotation", "Annotation", 160, false},
});

template <class T>
void appendMissing(std::string& out, const Observed<T>& value) {
  out += value.isNotSupported() ? notSupportedText : unavailableText;
}

// Bytes as upper-case hex pairs separated by single spaces.
void appendHex(std::string& out, ByteSpan bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += hexDigits[bytes[i] >> 4];
    out += hexDigits[bytes[i] & 0x0F];
  }
}

// Device and user text kept to its one line: C0 controls and DEL show as
// their control pictures (U+2400 to U+241F, U+2421).
void appendOneLine(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      const unsigned picture = byte == 0x7F ? 0x2421 : 0x2400 + byte;
      out += static_cast<char>(0xE0 | (picture >> 12));
      out += static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (picture & 0x3F));
    } else {
      out += c;
    }
  }
}

void appendMilliseconds(std::string& out, double seconds) {
  fmt::format_to(std::back_inserter(out), "{:.3f} ms", seconds * 1000);
}

}  // namespace transfer_texts_detail

std::string transferLengthText(const TransferEvent& event) {
  const bool truncated = event.payload.isTruncated();
  const std::string_view more = truncated ? "…" : "";
  if (const auto* actual = event.actualLength.get()) return fmt::format("{}{}", *actual, more);
  if (const auto* captured = event.payload.capturedPayload()) return fmt::format("{}{}", captured->bytes.size(), more);
  if (const auto* requested = event.requestedLength.get()) return fmt::format("≤{}", *requested);
  return "—";
}

void appendPayloadPreview(std::string& out, const TransferEvent& event) {
  const auto& state = event.payload.state;
  if (const auto* captured = std::get_if<CapturedPayload>(&state)) {
    const ByteSpan bytes(captured->bytes);
    transfer_texts_detail::appendHex(out, bytes.first(std::min<std::size_t>(bytes.size(), 24)));
    if (bytes.size() >= 25 || static_cast<std::int64_t>(bytes.size()) < captured->originalLength) out += " …";
  } else if (const auto* withheld = std::get_if<WithheldPayload>(&state)) {
    out += "withheld (";
    transfer_texts_detail::appendOneLine(out, withheld->reason);
    out += ')';
  } else {
    out += "not visible to source";
  }
}

std::string payloadPreview(const TransferEvent& event) {
  std::string out;
  appendPayloadPreview(out, event);
  return out;
}

std::array<std::string_view, 2> missingValueTexts() {
  return {transfer_texts_detail::unavailableText, transfer_texts_detail::notSupportedText};
}

const std::array<TransferGridColumnInfo, 12>& transferGridColumns() {
  static const std::array<TransferGridColumnInfo, 12> table = [] {
    std::array<TransferGridColumnInfo, 12> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = transfer_texts_detail::columns.rows()[i];
    return out;
  }();
  return table;
}

const TransferGridColumnInfo& columnInfo(TransferGridColumn column) { return transfer_texts_detail::columns.row(column); }

void appendCellText(std::string& out, const TransferEvent& event, TransferGridColumn column,
                    const TransferCellContext& context) {
  auto to = std::back_inserter(out);
  switch (column) {
    case TransferGridColumn::time: fmt::format_to(to, "{:.6f}", event.timestamp); return;
    case TransferGridColumn::id:
      if (context.bookmarked) out += "⚑ ";
      fmt::format_to(to, "{}", event.id);
      return;
    case TransferGridColumn::device: transfer_texts_detail::appendOneLine(out, event.deviceLabel.view()); return;
    case TransferGridColumn::endpoint: out += event.endpointText(); return;
    case TransferGridColumn::direction:
      out += event.direction == TransferDirection::hostToDevice ? "↑ OUT  H→D" : "↓ IN   D→H";
      return;
    case TransferGridColumn::type:
      if (const auto* type = event.transferType.get()) {
        switch (*type) {
          case TransferType::control: out += "◆ CTRL"; return;
          case TransferType::isochronous: out += "■ ISO"; return;
          case TransferType::bulk: out += "▮ BULK"; return;
          case TransferType::interrupt: out += "● INTR"; return;
        }
      }
      out += "? —";
      return;
    case TransferGridColumn::size: out += transferLengthText(event); return;
    case TransferGridColumn::status:
      if (const auto* status = event.status.get()) {
        out += title(*status);
      } else {
        transfer_texts_detail::appendMissing(out, event.status);
      }
      return;
    case TransferGridColumn::duration:
      if (const auto* duration = event.duration.get()) {
        transfer_texts_detail::appendMilliseconds(out, *duration);
      } else {
        transfer_texts_detail::appendMissing(out, event.duration);
      }
      return;
    case TransferGridColumn::interval:
      if (context.interval) {
        transfer_texts_detail::appendMilliseconds(out, *context.interval);
      } else {
        out += "—";
      }
      return;
    case TransferGridColumn::data:
      if (event.setup) {
        out += "SETUP ";
        const auto setup = event.setup->bytes();
        transfer_texts_detail::appendHex(out, ByteSpan(setup));
        const auto* captured = event.payload.capturedPayload();
        if (captured != nullptr && !captured->bytes.empty()) {
          out += " · ";
          const ByteSpan bytes(captured->bytes);
          transfer_texts_detail::appendHex(out, bytes.first(std::min<std::size_t>(bytes.size(), 12)));
        }
      } else {
        appendPayloadPreview(out, event);
      }
      return;
    case TransferGridColumn::annotation: transfer_texts_detail::appendOneLine(out, context.note); return;
  }
}

std::string cellText(const TransferEvent& event, TransferGridColumn column, const TransferCellContext& context) {
  std::string out;
  appendCellText(out, event, column, context);
  return out;
}

CellTone cellTone(const TransferEvent& event, TransferGridColumn column) {
  switch (column) {
    case TransferGridColumn::id:
    case TransferGridColumn::interval:
    case TransferGridColumn::data: return CellTone::secondary;
    case TransferGridColumn::direction:
      return event.direction == TransferDirection::hostToDevice ? CellTone::orange : CellTone::teal;
    case TransferGridColumn::status: {
      const auto* status = event.status.get();
      return status != nullptr && isFailure(*status) ? CellTone::red : CellTone::label;
    }
    default: return CellTone::label;
  }
}

}  // namespace pollwick
