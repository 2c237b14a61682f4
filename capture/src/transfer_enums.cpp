// Texts and raw values of the transfer record's enumerations.

#include <optional>
#include <string_view>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/platform_texts.hpp"

#include "capture_enum_tables.hpp"

namespace pollwick {

namespace {

constexpr auto directions = enumTable<TransferDirection>({
    {TransferDirection::hostToDevice, "out", "OUT"},
    {TransferDirection::deviceToHost, "in", "IN"},
});

constexpr auto transferTypes = enumTable<TransferType>({
    {TransferType::control, "control", "Control"},
    {TransferType::isochronous, "isochronous", "Isochronous"},
    {TransferType::bulk, "bulk", "Bulk"},
    {TransferType::interrupt, "interrupt", "Interrupt"},
});

struct StatusRow {
  CompletionStatus value;
  std::string_view raw;
  std::string_view title;
  bool isFailure;
};

constexpr auto completionStatuses = enumTable<StatusRow>({
    {CompletionStatus::success, "success", "Success", false},
    {CompletionStatus::timeout, "timeout", "Timeout", true},
    {CompletionStatus::stall, "stall", "Stall", true},
    {CompletionStatus::cancelled, "cancelled", "Cancelled", false},
    {CompletionStatus::overrun, "overrun", "Overrun", true},
    {CompletionStatus::error, "error", "Error", true},
    {CompletionStatus::pending, "pending", "Pending", false},
});

}  // namespace

std::string_view rawValue(TransferDirection d) { return directions.rawValue(d); }
std::optional<TransferDirection> transferDirectionFromRaw(std::string_view raw) { return directions.fromRaw(raw); }
std::string_view label(TransferDirection d) { return directions.title(d); }
std::string_view txRxLabel(TransferDirection d) { return d == TransferDirection::deviceToHost ? "RX" : "TX"; }

std::string_view rawValue(TransferType t) { return transferTypes.rawValue(t); }
std::optional<TransferType> transferTypeFromRaw(std::string_view raw) { return transferTypes.fromRaw(raw); }
std::string_view title(TransferType t) { return transferTypes.title(t); }

std::string_view rawValue(CompletionStatus s) { return completionStatuses.rawValue(s); }
std::optional<CompletionStatus> completionStatusFromRaw(std::string_view raw) {
  return completionStatuses.fromRaw(raw);
}
std::string_view title(CompletionStatus s) { return completionStatuses.title(s); }
bool isFailure(CompletionStatus s) { return completionStatuses.row(s).isFailure; }

std::string_view rawValue(CaptureSourceKind k) { return capture_detail::sourceKinds.rawValue(k); }
std::optional<CaptureSourceKind> captureSourceKindFromRaw(std::string_view raw) {
  return capture_detail::sourceKinds.fromRaw(raw);
}
std::string_view title(CaptureSourceKind k) {
  const auto& row = capture_detail::sourceKinds.row(k);
  return row.platformTitle ? PlatformTexts::text(*row.platformTitle) : row.title;
}
std::string_view summary(CaptureSourceKind k) {
  const auto& row = capture_detail::sourceKinds.row(k);
  return row.platformSummary ? PlatformTexts::text(*row.platformSummary) : row.summary;
}

namespace json {

Value toJSON(TransferDirection d) { return directions.toJSON(d); }
Value toJSON(TransferType t) { return transferTypes.toJSON(t); }
Value toJSON(CompletionStatus s) { return completionStatuses.toJSON(s); }
Value toJSON(CaptureSourceKind k) { return capture_detail::sourceKinds.toJSON(k); }

TransferDirection readTransferDirection(const In& in) { return directions.read(in); }
TransferType readTransferType(const In& in) { return transferTypes.read(in); }
CompletionStatus readCompletionStatus(const In& in) { return completionStatuses.read(in); }
CaptureSourceKind readCaptureSourceKind(const In& in) { return capture_detail::sourceKinds.read(in); }

}  // namespace json

}  // namespace pollwick
