#pragma once

// The protocol inspector pane's texts and sizes, Qt-free: the filter bar's
// choices, the lanes' height, the status bar's counts and range, the file
// names and comment of the exports, the import's help.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pollwick/app_inspector/transfer_filter.hpp"

namespace pollwick::inspector_pane {

// ---- Filter bar ----
inline constexpr std::string_view allEndpointsTitle = "All Endpoints";
// "EP 0x81" for an address, "EP ?" for the keys of unseen endpoints.
std::string endpointChoiceTitle(std::uint16_t key);

struct DirectionChoice {
  TransferFilter::Direction value;
  std::string_view title;
};
inline constexpr std::array<DirectionChoice, 3> directionChoices{{
    {TransferFilter::Direction::all, "OUT + IN"},
    {TransferFilter::Direction::out, "\u2191 OUT"},
    {TransferFilter::Direction::in, "\u2193 IN"},
}};

struct KindChoice {
  TransferFilter::Kind value;
  std::string_view title;
};
inline constexpr std::array<KindChoice, 5> kindChoices{{
    {TransferFilter::Kind::all, "All Types"},
    {TransferFilter::Kind::control, "Control"},
    {TransferFilter::Kind::bulk, "Bulk"},
    {TransferFilter::Kind::interrupt, "Interrupt"},
    {TransferFilter::Kind::isochronous, "Isochronous"},
}};

inline constexpr std::string_view endpointPickerName = "Endpoint";
inline constexpr std::string_view directionPickerName = "Direction";
inline constexpr std::string_view kindPickerName = "Type";
inline constexpr std::string_view errorsTitle = "Errors";
inline constexpr std::string_view bookmarksHelp = "Bookmarked transfers only";
inline constexpr std::string_view searchPlaceholder = "Bytes (A5 ?? 01) or text";
inline constexpr int searchMinimumWidth = 160;
inline constexpr int searchMaximumWidth = 220;

// ---- Lanes ----
// 22 + 20 points per lane, the lanes counted from 1 to 12.
int lanesHeight(std::int64_t laneCount);

// ---- Status bar ----
// "<shown> of <total> transfers".
std::string transferCountText(std::int64_t shown, std::int64_t total);
// "<lower> – <upper> s", six decimals.
std::string rangeText(const std::pair<double, double>& range);
inline constexpr std::string_view clearRangeTitle = "Clear Range";
inline constexpr std::string_view annotateRangeTitle = "Annotate Range\u2026";
inline constexpr std::string_view annotateRangeHelp = "Annotate this time range in the open research project";
inline constexpr std::string_view showAllDevicesTitle = "Show All Devices";

// ---- The detail in place of the list ----
// Where the detail column has no room beside the list, the selected
// transfer's detail opens in the list's place (Return or a double-click on
// a row, or the status bar's link) and goes back with Escape or the button.
inline constexpr std::string_view showDetailTitle = "Show Detail";
inline constexpr std::string_view showDetailHelp = "Show the selected transfer's detail in place of the list (Return)";
inline constexpr std::string_view backToListTitle = "Transfers";
inline constexpr std::string_view backToListSymbol = "chevron.left";
inline constexpr std::string_view backToListHelp = "Back to the transfer list (Esc)";

// ---- Empty states ----
inline constexpr std::string_view noLiveTitle = "No Live Transfers";
inline constexpr std::string_view noLiveSymbol = "waveform.path.ecg.rectangle";
inline constexpr std::string_view openCaptureStatusTitle = "Open Capture Status";
inline constexpr std::string_view emptyCaptureTitle = "Empty Capture";
inline constexpr std::string_view emptyCaptureSymbol = "tray";
inline constexpr std::string_view emptyCaptureMessage = "This capture holds no transfers.";

// ---- Import and export ----
inline constexpr std::string_view importTitle = "Import Capture\u2026";
inline constexpr std::string_view importSymbol = "square.and.arrow.down";
inline constexpr std::string_view importHelp =
    "Import PCAP or PCAPNG (USBPcap, usbmon, macOS XHC) or a Pollwick capture";
// "Importing <file name>".
std::string importingText(std::string_view fileName);
inline constexpr std::string_view cancelImportTitle = "Cancel Import";
inline constexpr std::string_view cancelImportSymbol = "xmark.circle";
inline constexpr std::string_view exportTitle = "Export";
inline constexpr std::string_view exportSymbol = "square.and.arrow.up";
inline constexpr std::string_view exportPCAPNGTitle = "Shown Transfers as PCAPNG (USBPcap)\u2026";
inline constexpr std::string_view exportCSVTitle = "Shown Transfers as CSV\u2026";
inline constexpr std::string_view exportPCAPNGName = "pollwick-transfers.pcapng";
inline constexpr std::string_view exportCSVName = "pollwick-transfers.csv";
// "Exported by Pollwick <version> from <capture name>. Payloads that weren't
// captured are empty."
std::string exportComment(std::string_view captureName);

// ---- Grid row menu ----
inline constexpr std::string_view addToDiscoveryTitle = "Add to Command Discovery";
inline constexpr std::string_view toggleBookmarkTitle = "Toggle Bookmark";
inline constexpr std::string_view copyPayloadTitle = "Copy Payload as Hex";
inline constexpr std::string_view showOnlyEndpointTitle = "Show Only This Endpoint";
inline constexpr std::string_view annotateTitle = "Annotate\u2026";
// The captured payload as upper-case hex pairs separated by spaces; empty
// when the payload was withheld or is unavailable.
std::string payloadHexText(const TransferEvent& event);

}  // namespace pollwick::inspector_pane
