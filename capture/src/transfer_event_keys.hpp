#pragma once

// The JSON keys of the transfer record and its parts, shared by the record's
// writer, its tree reader and the capture document's streaming reader.

#include <cstdint>
#include <string_view>

namespace pollwick::transfer_keys {

// TransferEvent, in byte order.
inline constexpr std::string_view actualLength = "actualLength";
inline constexpr std::string_view deviceKey = "deviceKey";
inline constexpr std::string_view deviceLabel = "deviceLabel";
inline constexpr std::string_view direction = "direction";
inline constexpr std::string_view duration = "duration";
inline constexpr std::string_view endpointAddress = "endpointAddress";
inline constexpr std::string_view id = "id";
inline constexpr std::string_view interfaceNumber = "interfaceNumber";
inline constexpr std::string_view origin = "origin";
inline constexpr std::string_view payload = "payload";
inline constexpr std::string_view reportID = "reportID";
inline constexpr std::string_view requestedLength = "requestedLength";
inline constexpr std::string_view setup = "setup";
inline constexpr std::string_view source = "source";
inline constexpr std::string_view status = "status";
inline constexpr std::string_view statusCode = "statusCode";
inline constexpr std::string_view statusText = "statusText";
inline constexpr std::string_view timestamp = "timestamp";
inline constexpr std::string_view transferType = "transferType";
inline constexpr std::string_view wallClock = "wallClock";
// Beside a wall-clock date written as ISO-8601 text (whole seconds): the part
// of a second the text leaves out, 0 to 999,999,999, written only when not 0.
inline constexpr std::string_view wallClockNanoseconds = "wallClockNanoseconds";
inline constexpr std::int64_t mostWallClockNanoseconds = 999'999'999;
// The detail of a number there that is not one of those (negative, a second
// or more, a fraction, an exponent form).
inline constexpr std::string_view wallClockNanosecondsRange = "it must be a whole number from 0 to 999999999";

// PayloadState: the case keys in declaration order, and their members.
inline constexpr std::string_view captured = "captured";
inline constexpr std::string_view withheld = "withheld";
inline constexpr std::string_view unavailable = "unavailable";
inline constexpr std::string_view bytes = "bytes";
inline constexpr std::string_view originalLength = "originalLength";
inline constexpr std::string_view reason = "reason";
// The detail of a type mismatch on the captured bytes.
inline constexpr std::string_view expectedByteArray = "an array of byte values";

// SetupPacket, in byte order.
inline constexpr std::string_view bRequest = "bRequest";
inline constexpr std::string_view bmRequestType = "bmRequestType";
inline constexpr std::string_view wIndex = "wIndex";
inline constexpr std::string_view wLength = "wLength";
inline constexpr std::string_view wValue = "wValue";

// CaptureMarker, in byte order (its id is `id` above).
inline constexpr std::string_view label = "label";
inline constexpr std::string_view note = "note";

}  // namespace pollwick::transfer_keys
