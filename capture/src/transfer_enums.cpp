// Texts and raw values of the transfer record's enumerations.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick {

namespace {

// One row of an enumeration's table, in case order.
template <class E>
struct Row {
  E value;
  std::string_view raw;
  std::string_view title;
};

template <class E, std::size_t N>
constexpr const Row<E>& rowOf(const std::array<Row<E>, N>& table, E value) {
  return table[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match of a raw value.
template <class E, std::size_t N>
std::optional<E> fromRaw(const std::array<Row<E>, N>& table, std::string_view raw) {
  for (const auto& row : table) {
    if (row.raw == raw) return row.value;
  }
  return std::nullopt;
}

constexpr std::array<Row<TransferDirection>, 2> directions{{
    {TransferDirection::hostToDevice, "out", "OUT"},
    {TransferDirection::deviceToHost, "in", "IN"},
}};

constexpr std::array<Row<TransferType>, 4> transferTypes{{
    {TransferType::control, "control", "Control"},
    {TransferType::isochronous, "isochronous", "Isochronous"},
    {TransferType::bulk, "bulk", "Bulk"},
    {TransferType::interrupt, "interrupt", "Interrupt"},
}};

constexpr std::array<Row<CompletionStatus>, 7> completionStatuses{{
    {CompletionStatus::success, "success", "Success"},
    {CompletionStatus::timeout, "timeout", "Timeout"},
    {CompletionStatus::stall, "stall", "Stall"},
    {CompletionStatus::cancelled, "cancelled", "Cancelled"},
    {CompletionStatus::overrun, "overrun", "Overrun"},
    {CompletionStatus::error, "error", "Error"},
    {CompletionStatus::pending, "pending", "Pending"},
}};

constexpr std::array<Row<CaptureSourceKind>, 5> sourceKinds{{
    {CaptureSourceKind::pollwickRequest, "pollwickRequest", "Pollwick requests"},
    {CaptureSourceKind::hidManager, "hidManager", {}},  // title from PlatformTexts
    {CaptureSourceKind::interfaceMonitor, "interfaceMonitor", {}},  // title from PlatformTexts
    {CaptureSourceKind::captureFile, "captureFile", "Capture file"},
    {CaptureSourceKind::externalAnalyzer, "externalAnalyzer", "External analyzer"},
}};

template <class E, std::size_t N>
constexpr bool rowsInCaseOrder(const std::array<Row<E>, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(table[i].value) != i) return false;
  }
  return true;
}
static_assert(rowsInCaseOrder(directions));
static_assert(rowsInCaseOrder(transferTypes));
static_assert(rowsInCaseOrder(completionStatuses));
static_assert(rowsInCaseOrder(sourceKinds));

}  // namespace

std::string_view rawValue(TransferDirection d) { return rowOf(directions, d).raw; }
std::optional<TransferDirection> transferDirectionFromRaw(std::string_view raw) { return fromRaw(directions, raw); }
std::string_view label(TransferDirection d) { return rowOf(directions, d).title; }
std::string_view txRxLabel(TransferDirection d) { return d == TransferDirection::deviceToHost ? "RX" : "TX"; }

std::string_view rawValue(TransferType t) { return rowOf(transferTypes, t).raw; }
std::optional<TransferType> transferTypeFromRaw(std::string_view raw) { return fromRaw(transferTypes, raw); }
std::string_view title(TransferType t) { return rowOf(transferTypes, t).title; }

std::string_view rawValue(CompletionStatus s) { return rowOf(completionStatuses, s).raw; }
std::optional<CompletionStatus> completionStatusFromRaw(std::string_view raw) {
  return fromRaw(completionStatuses, raw);
}
std::string_view title(CompletionStatus s) { return rowOf(completionStatuses, s).title; }
bool isFailure(CompletionStatus s) {
  switch (s) {
    case CompletionStatus::timeout:
    case CompletionStatus::stall:
    case CompletionStatus::overrun:
    case CompletionStatus::error: return true;
    case CompletionStatus::success:
    case CompletionStatus::cancelled:
    case CompletionStatus::pending: return false;
  }
  return false;
}

std::string_view rawValue(CaptureSourceKind k) { return rowOf(sourceKinds, k).raw; }
std::optional<CaptureSourceKind> captureSourceKindFromRaw(std::string_view raw) { return fromRaw(sourceKinds, raw); }
std::string_view title(CaptureSourceKind k) {
  switch (k) {
    case CaptureSourceKind::hidManager: return PlatformTexts::text(PlatformTexts::Key::sourceHIDManagerTitle);
    case CaptureSourceKind::interfaceMonitor:
      return PlatformTexts::text(PlatformTexts::Key::sourceInterfaceMonitorTitle);
    default: return rowOf(sourceKinds, k).title;
  }
}
std::string_view summary(CaptureSourceKind k) {
  switch (k) {
    case CaptureSourceKind::pollwickRequest:
      return PlatformTexts::text(PlatformTexts::Key::sourcePollwickRequestSummary);
    case CaptureSourceKind::hidManager:
      return PlatformTexts::text(PlatformTexts::Key::sourceHIDManagerSummary);
    case CaptureSourceKind::interfaceMonitor:
      return PlatformTexts::text(PlatformTexts::Key::sourceInterfaceMonitorSummary);
    case CaptureSourceKind::captureFile:
      return "Whatever the recording tool saw. On Windows (USBPcap) and Linux (usbmon) this includes traffic of "
             "all drivers on that bus.";
    case CaptureSourceKind::externalAnalyzer:
      return "Bus-level traffic seen by analyzer hardware between host and device.";
  }
  return {};
}

}  // namespace pollwick
