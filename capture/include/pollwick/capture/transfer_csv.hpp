#pragma once

// Transfers as comma-separated text for spreadsheets and scripts: a header
// line, then one line per transfer in the order given, each ending with a
// line feed. Numbers never depend on the locale. A field holding a comma, a
// double quote, a line feed or a carriage return is quoted (quotes doubled).
// The device label, text from a device, gets a leading "'" when it begins
// with "=", "+", "-", "@", a tab or a carriage return, so a spreadsheet shows
// it rather than run it as a formula.

#include <span>
#include <string>
#include <string_view>

#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/transfer_event.hpp"

namespace pollwick::TransferCSV {

inline constexpr std::string_view header =
    "event_id,timestamp_s,device,interface,endpoint,direction,type,setup,requested_length,actual_length,status,"
    "status_code,duration_ms,source,payload\n";

// Whether a text from outside begins like a spreadsheet formula ("=", "+",
// "-", "@", a tab or a carriage return); such a field gets a leading "'".
bool startsLikeAFormula(std::string_view text);

// Appends the line of one transfer, with its line feed.
void appendLine(std::string& out, const TransferEvent& event);

// The header and a line per transfer. Never fails.
std::string make(std::span<const TransferEvent> events);
// The same for shared transfers; null pointers are skipped.
std::string make(std::span<const TransferPointer> events);

}  // namespace pollwick::TransferCSV
