#pragma once

// Pieces shared by the class and vendor request decoders of this folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/discovery_decoders/class_decoding.hpp"

namespace pollwick::class_decoder_rows {

inline constexpr std::string_view missingDataStage = "The capture didn't record the data stage bytes.";

// A row of the data stage (or of the notification bytes), bytes [from, to).
inline ClassDecoding::Field payloadRow(std::string name, std::string value, std::string meaning, std::int64_t from,
                                       std::int64_t to) {
  return {std::move(name), std::move(value), std::move(meaning), ClassDecoding::Location::payload,
          ByteRange{from, to}};
}

// A vendor request nothing documents here: "<label> vendor request 0x%02X",
// the setup rows with `bRequestMeaning` and no other meaning, basis
// undocumented, reference "—".
ClassDecoding undocumentedVendorRequest(const TransferEvent& event, const SetupPacket& setup, std::string_view label,
                                        std::string_view bRequestMeaning);

}  // namespace pollwick::class_decoder_rows
