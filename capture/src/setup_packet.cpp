#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/transfer_event.hpp"
#include "transfer_event_keys.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {

namespace {

// Request-type names by bits 6..5 of bmRequestType.
constexpr std::array<std::string_view, 4> requestTypeNames{"Standard", "Class", "Vendor", "Reserved"};

// Names of the standard request codes 0 to 12; the two reserved codes (2 and
// 4) have none.
constexpr std::array<std::string_view, 13> standardRequestNames{
    "GET_STATUS",         // 0
    "CLEAR_FEATURE",      // 1
    "",                   // 2: reserved
    "SET_FEATURE",        // 3
    "",                   // 4: reserved
    "SET_ADDRESS",        // 5
    "GET_DESCRIPTOR",     // 6
    "SET_DESCRIPTOR",     // 7
    "GET_CONFIGURATION",  // 8
    "SET_CONFIGURATION",  // 9
    "GET_INTERFACE",      // 10
    "SET_INTERFACE",      // 11
    "SYNCH_FRAME",        // 12
};

}  // namespace

std::optional<SetupPacket> SetupPacket::fromBytes(ByteSpan bytes) {
  if (bytes.size() < 8) return std::nullopt;
  const auto word = [&](std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
  };
  return SetupPacket{bytes[0], bytes[1], word(2), word(4), word(6)};
}

std::array<std::uint8_t, 8> SetupPacket::bytes() const {
  const auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  return {bmRequestType, bRequest, lo(wValue), hi(wValue), lo(wIndex), hi(wIndex), lo(wLength), hi(wLength)};
}

TransferDirection SetupPacket::direction() const {
  return (bmRequestType & 0x80) != 0 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
}

std::string_view SetupPacket::requestTypeName() const {
  return requestTypeNames[static_cast<std::size_t>(requestType())];
}

std::string_view SetupPacket::recipientName() const {
  switch (recipient()) {
    case 0: return "Device";
    case 1: return "Interface";
    case 2: return "Endpoint";
    default: return "Other";
  }
}

std::string SetupPacket::requestName() const {
  if (requestType() == 0 && bRequest < standardRequestNames.size()) {
    const std::string_view name = standardRequestNames[bRequest];
    if (!name.empty()) return std::string(name);
  }
  return fmt::format("0x{:02X}", bRequest);
}

std::string SetupPacket::summary() const {
  return fmt::format("{} {} {} wValue=0x{:04X} wIndex=0x{:04X} wLength={}",
                     label(direction()), requestTypeName(), requestName(), wValue, wIndex, wLength);
}

void SetupPacket::write(json::Writer& w) const {
  namespace keys = transfer_keys;
  w.beginObject();
  w.key(keys::bRequest);
  w.integer(bRequest);
  w.key(keys::bmRequestType);
  w.integer(bmRequestType);
  w.key(keys::wIndex);
  w.integer(wIndex);
  w.key(keys::wLength);
  w.integer(wLength);
  w.key(keys::wValue);
  w.integer(wValue);
  w.endObject();
}

nlohmann::json SetupPacket::toJSON() const {
  json::ValueBuilder builder;
  write(builder);
  return builder.take();
}

SetupPacket SetupPacket::fromJSON(const json::In& in) {
  namespace keys = transfer_keys;
  SetupPacket packet;
  packet.bmRequestType = in[keys::bmRequestType].integer<std::uint8_t>();
  packet.bRequest = in[keys::bRequest].integer<std::uint8_t>();
  packet.wValue = in[keys::wValue].integer<std::uint16_t>();
  packet.wIndex = in[keys::wIndex].integer<std::uint16_t>();
  packet.wLength = in[keys::wLength].integer<std::uint16_t>();
  return packet;
}

std::size_t hashValue(const SetupPacket& p) {
  Hasher h;
  h.add(p.bmRequestType);
  h.add(p.bRequest);
  h.add(p.wValue);
  h.add(p.wIndex);
  h.add(p.wLength);
  return h.value();
}

}  // namespace pollwick
