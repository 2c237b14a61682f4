// Reads arbitrary bytes as a vendor protocol definition and validates what
// reads; a definition without errors becomes an engine that labels, pairs and
// decodes transfers made from the same bytes. The bytes are also decoded as
// payloads against a definition that uses every kind of field. Every failure
// must be a VendorProtocolFailure (any other exception ends the run), what
// reads must write and read back to the same text, and nothing may crash.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "pollwick/core/json.hpp"
#include "pollwick/vendor_protocols/vendor_protocol_definition.hpp"
#include "pollwick/vendor_protocols/vendor_protocol_engine.hpp"

namespace {

using namespace pollwick;

// Every field type, bit ranges, both byte orders, scales and units, value and
// flag names, and data fields with and without a length.
constexpr std::string_view everyKindOfField = R"({
  "format": "pollwick.protocol", "formatVersion": 1, "id": "0F8C1A52-7D3E-4B6A-9E21-5C4B3A291807",
  "name": "Every field", "version": "1", "source": "fuzzing",
  "device": {"vendorID": "0x1209", "productID": 1},
  "messages": [
    {"id": "control", "name": "Control",
     "match": {"transferType": "control", "setup": {"bmRequestType": "0xC0", "bRequest": 1}},
     "fields": [{"name": "all", "offset": 0, "type": "bytes"}]},
    {"id": "status", "name": "Status",
     "match": {"endpoint": "0x81", "direction": "in", "prefix": "A5", "mask": "F0", "minLength": 2, "maxLength": 512},
     "fields": [
       {"name": "u16", "offset": 1, "length": 2, "type": "uint", "scale": 0.1, "unit": "°C"},
       {"name": "i24", "offset": 1, "length": 3, "type": "int", "endian": "big"},
       {"name": "i64", "offset": 0, "length": 8, "type": "int"},
       {"name": "nibble", "offset": 2, "length": 1, "type": "int", "bits": {"start": 4, "count": 4}},
       {"name": "top", "offset": 0, "length": 8, "type": "uint", "bits": {"start": 63, "count": 1}},
       {"name": "mode", "offset": 3, "length": 1, "type": "enum", "values": {"0": "Off", "0x01": "On", "-1": "Err"}},
       {"name": "state", "offset": 4, "length": 2, "type": "flags", "flags": {"0": "Ready", "15": "Fault"}},
       {"name": "tag", "offset": 6, "length": 4, "type": "ascii"},
       {"name": "label", "offset": 10, "type": "utf8"},
       {"name": "rest", "offset": 2, "type": "bytes"}]},
    {"id": "reply", "name": "Reply", "match": {"direction": "out", "maxLength": 64},
     "fields": [{"name": "b", "offset": 0, "length": 1, "type": "uint"}]}],
  "pairs": [{"request": "control", "response": "status", "maxDelayMs": 50}, {"request": "reply", "response": "status"}]
})";

const VendorProtocolEngine& everyKindEngine() {
  static const VendorProtocolEngine engine(VendorProtocolDefinition::decode(everyKindOfField));
  return engine;
}

bool hasNonFiniteScale(const VendorProtocolDefinition& d) {
  for (const auto& m : d.messages) {
    for (const auto& f : m.fields) {
      if (f.scale && !std::isfinite(*f.scale)) return true;
    }
  }
  return false;
}

// Up to 64 transfers cut from the bytes, four bytes of facts and a payload each.
std::vector<TransferEvent> transfersFrom(const std::uint8_t* data, std::size_t size) {
  std::vector<TransferEvent> out;
  std::size_t at = 0;
  while (at + 4 <= size && out.size() < 64) {
    const std::uint8_t kind = data[at];
    TransferEvent e;
    e.id = data[at + 1] % 16;
    e.timestamp = static_cast<double>(out.size()) * 0.01 - (kind & 0x80 ? 0.5 : 0);
    e.deviceKey = (kind & 0x40) ? "A" : "B";
    e.direction = (kind & 0x01) ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
    if (kind & 0x02) e.endpointAddress = data[at + 2];
    if (kind & 0x04) e.transferType = static_cast<TransferType>((kind >> 3) & 0x03);
    if (kind & 0x20) e.setup = SetupPacket{data[at + 2], data[at + 1], data[at + 3], 0, 0};
    const std::size_t n = std::min<std::size_t>(data[at + 3] % 24, size - at - 4);
    if (kind & 0x10) {
      e.payload = PayloadState::withheld("fuzz");
    } else {
      e.payload = PayloadState::captured(Bytes(data + at + 4, data + at + 4 + n), static_cast<std::int64_t>(n));
    }
    out.push_back(std::move(e));
    at += 4 + n;
  }
  return out;
}

void exercise(const VendorProtocolEngine& engine, const std::vector<TransferEvent>& transfers, ByteSpan payload) {
  const VendorProtocolApplication result = engine.apply(transfers);
  if (result.counts.size() != engine.definition().messages.size()) std::abort();
  if (engine.apply(transfers, VendorProtocolEngine::DeviceKeySet{"A"}).pairs.size() > transfers.size()) std::abort();
  for (const TransferEvent& t : transfers) {
    if (const auto decoded = engine.decode(t)) (void)hashValue(*decoded);
  }
  for (const auto& message : engine.definition().messages) {
    for (const auto& field : message.fields) {
      (void)VendorProtocolEngine::decodeField(field, payload);
      (void)VendorProtocolEngine::decodeField(field, std::nullopt);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ByteSpan payload(data, size);
  const std::vector<TransferEvent> transfers = transfersFrom(data, size);
  exercise(everyKindEngine(), transfers, payload);

  std::optional<VendorProtocolDefinition> definition;
  try {
    definition = VendorProtocolDefinition::decode(text);
  } catch (const VendorProtocolFailure& f) {
    if (f.error.kind() == VendorProtocolError::Kind::invalid) std::abort();  // the reader never judges values
    return 0;
  }

  const std::vector<VendorProtocolIssue> issues = definition->validate();
  for (const VendorProtocolIssue& issue : issues) {
    if (issue.message.empty() || issue.message.back() != '.') std::abort();
  }

  // What reads writes, unless a scale is not finite, and reads back to the
  // same text (numbers given as text come back as numbers).
  std::string written;
  try {
    written = definition->encoded();
  } catch (const json::JSONFailure&) {
    if (!hasNonFiniteScale(*definition)) std::abort();
  }
  if (!written.empty()) {
    try {
      const VendorProtocolDefinition again = VendorProtocolDefinition::decode(written);
      if (again.encoded() != written) std::abort();
    } catch (const VendorProtocolFailure& f) {
      // Pretty printing may take a document past the size limit; nothing else.
      if (f.error.kind() != VendorProtocolError::Kind::tooLarge) std::abort();
    }
  }

  try {
    const VendorProtocolEngine engine(*definition);
    if (!definition->isValid()) std::abort();
    exercise(engine, transfers, payload);
  } catch (const VendorProtocolFailure& f) {
    if (definition->isValid() || f.error.kind() != VendorProtocolError::Kind::invalid) std::abort();
  }
  return 0;
}
