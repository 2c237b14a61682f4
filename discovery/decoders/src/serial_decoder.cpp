#include "pollwick/discovery_decoders/serial_decoder.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "class_decoder_rows.hpp"

namespace pollwick {

namespace class_decoder_rows {

ClassDecoding undocumentedVendorRequest(const TransferEvent& event, const SetupPacket& setup, std::string_view label,
                                        std::string_view bRequestMeaning) {
  ClassDecoding d;
  d.eventID = event.id;
  d.proto = ClassDecoding::Kind::serialConverter;
  d.title = fmt::format("{} vendor request 0x{:02X}", label, setup.bRequest);
  d.summary = "Vendor request (undocumented here)";
  d.fields = ClassDecoding::setupFields(bRequestMeaning, "", "", "", "", setup);
  d.basis = ClassDecoding::Basis::undocumented();
  d.reference = "—";
  return d;
}

}  // namespace class_decoder_rows

namespace SerialDecoder {

namespace serial_decoder_detail {

using class_decoder_rows::payloadRow;

constexpr std::uint8_t notificationRequestType = 0xA1;
constexpr std::size_t notificationHeaderSize = 8;

ClassDecoding::Basis basisOf(std::string_view text, bool assumed) {
  return assumed ? ClassDecoding::Basis::assumed(std::string(text)) : ClassDecoding::Basis::descriptors(std::string(text));
}

std::uint16_t word(ByteSpan bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::string breakDurationText(std::uint16_t wValue) {
  if (wValue == 0) return "stop the break";
  if (wValue == 0xFFFF) return "until the next SEND_BREAK with 0";
  return fmt::format("{} ms", wValue);
}

void addLineCoding(ClassDecoding& d, const TransferEvent& event, const SetupPacket& setup, const std::string& name) {
  const CapturedPayload* captured = event.payload.capturedPayload();
  if (captured == nullptr) {
    d.issues.emplace_back(class_decoder_rows::missingDataStage);
  } else if (const std::optional<CDC::LineCoding> coding = CDC::LineCoding::fromBytes(captured->bytes)) {
    for (ClassDecoding::Field& f : lineCodingFields(*coding)) d.fields.push_back(std::move(f));
    d.summary = name + " " + coding->summary();
    if (!coding->isValid()) d.issues.emplace_back("The line coding has a reserved or invalid value (PSTN 1.2 Table 17).");
  } else {
    d.issues.push_back(fmt::format("The data stage has {} bytes; line coding is 7 bytes (PSTN 1.2 Table 17).",
                                   captured->bytes.size()));
  }
  if (setup.wLength != CDC::LineCoding::wireSize) {
    d.issues.push_back(fmt::format("wLength is {}; {} uses 7.", setup.wLength, name));
  }
}

std::optional<ClassDecoding> vendorRequest(const TransferEvent& event, const SetupPacket& setup,
                                           const CapturedDeviceInfo* device, const DeviceIdentity* identity) {
  std::optional<DeviceIdentity> fromDevice;
  if (identity == nullptr && device != nullptr) {
    fromDevice = device->identity();
    identity = &*fromDevice;
  }
  const std::optional<KnownDeviceEntry::Family> family = converterFamily(identity);
  if (!family) return std::nullopt;
  switch (*family) {
    case KnownDeviceEntry::Family::ftdi: return decodeFTDIRequest(event, setup);
    case KnownDeviceEntry::Family::cp210x: return decodeCP210xRequest(event, setup);
    case KnownDeviceEntry::Family::pl2303:
      return class_decoder_rows::undocumentedVendorRequest(event, setup, "PL2303", "Vendor-defined");
    case KnownDeviceEntry::Family::ch34x:
      return class_decoder_rows::undocumentedVendorRequest(event, setup, "CH34x", "Vendor-defined");
    case KnownDeviceEntry::Family::other: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ClassDecoding> classRequest(const TransferEvent& event, const SetupPacket& setup,
                                          const CapturedDeviceInfo* device, bool assumeCDC) {
  const std::int64_t number = setup.wIndex & 0xFF;
  if (const CapturedDeviceInfo::Interface* i = device != nullptr ? device->interface(number) : nullptr) {
    if (i->interfaceClass != CDC::communicationsClass) return std::nullopt;
    return decodeCDCRequest(event, setup,
                            fmt::format("interface {} class 0x02 subclass 0x{:02X}", number, i->interfaceSubClass),
                            false);
  }
  if (!assumeCDC || !CDC::requestName(setup.bRequest)) return std::nullopt;
  return decodeCDCRequest(event, setup, "class requests are CDC (PSTN) requests", true);
}

std::optional<ClassDecoding> notification(const TransferEvent& event, const CapturedDeviceInfo* device,
                                          bool assumeCDC) {
  if (event.direction != TransferDirection::deviceToHost) return std::nullopt;
  const CapturedPayload* captured = event.payload.capturedPayload();
  if (captured == nullptr || captured->bytes.size() < notificationHeaderSize ||
      captured->bytes.front() != notificationRequestType) {
    return std::nullopt;
  }
  const std::uint8_t* endpoint = event.endpointAddress.get();
  if (const CapturedDeviceInfo::Interface* i =
          endpoint != nullptr && device != nullptr ? device->interfaceContainingEndpoint(*endpoint) : nullptr) {
    if (i->interfaceClass != CDC::communicationsClass) return std::nullopt;
    return decodeNotification(event, captured->bytes,
                              fmt::format("endpoint 0x{:02X} of interface {} (class 0x02)", *endpoint, i->number),
                              false);
  }
  const TransferType* type = event.transferType.get();
  if (!assumeCDC || type == nullptr || *type != TransferType::interrupt ||
      !CDC::notificationName(captured->bytes[1])) {
    return std::nullopt;
  }
  return decodeNotification(event, captured->bytes, "interrupt IN data starting with 0xA1 is a CDC notification",
                            true);
}

}  // namespace serial_decoder_detail

std::optional<ClassDecoding> decode(const TransferEvent& event, const CapturedDeviceInfo* device,
                                    const DeviceIdentity* identity, const DecodingAssumptions& assumptions) {
  namespace d = serial_decoder_detail;
  if (!event.setup) return d::notification(event, device, assumptions.classRequestsAsCDC);
  const SetupPacket& setup = *event.setup;
  if (setup.requestType() == 2) return d::vendorRequest(event, setup, device, identity);
  if (setup.requestType() == 1 && setup.recipient() == 1) {
    return d::classRequest(event, setup, device, assumptions.classRequestsAsCDC);
  }
  return std::nullopt;
}

ClassDecoding decodeCDCRequest(const TransferEvent& event, const SetupPacket& setup, std::string_view basisText,
                               bool assumed) {
  namespace d = serial_decoder_detail;
  ClassDecoding out;
  out.eventID = event.id;
  out.proto = ClassDecoding::Kind::cdc;
  out.basis = d::basisOf(basisText, assumed);
  out.reference = "PSTN 1.2 §6.3";
  const std::string interfaceText = fmt::format("Interface {}", setup.wIndex & 0xFF);
  const std::optional<std::string> name = CDC::requestName(setup.bRequest);
  if (!name) {
    out.title = fmt::format("CDC class request 0x{:02X}", setup.bRequest);
    out.summary = out.title;
    out.fields = ClassDecoding::setupFields("Not a CDC 1.2 / PSTN 1.2 request Pollwick decodes", "", "", "",
                                            interfaceText, setup);
    return out;
  }
  out.title = "CDC " + *name;
  out.summary = *name;
  switch (setup.bRequest) {
    case 0x20:
    case 0x21:
      out.fields = ClassDecoding::setupFields(*name, "", "Zero", "", interfaceText, setup);
      d::addLineCoding(out, event, setup, *name);
      break;
    case 0x22: {
      const std::string lines = CDC::ControlLineState::fromWValue(setup.wValue).summary();
      out.fields = ClassDecoding::setupFields(*name, fmt::format("0x{:04X}", setup.wValue),
                                              lines + " (D0 DTR, D1 RTS / carrier control)", "", interfaceText, setup);
      out.summary = *name + ": " + lines;
      if ((setup.wValue & 0xFFFC) != 0) {
        out.issues.emplace_back("wValue sets reserved bits (PSTN 1.2 Table 18 uses D0 and D1 only).");
      }
      break;
    }
    case 0x23: {
      const std::string duration = d::breakDurationText(setup.wValue);
      out.fields = ClassDecoding::setupFields(*name, fmt::format("{}", setup.wValue), "Break duration: " + duration,
                                              "", interfaceText, setup);
      out.summary = *name + ": " + duration;
      break;
    }
    default: out.fields = ClassDecoding::setupFields(*name, "", "", "", interfaceText, setup); break;
  }
  return out;
}

std::vector<ClassDecoding::Field> lineCodingFields(const CDC::LineCoding& coding) {
  using class_decoder_rows::payloadRow;
  std::vector<ClassDecoding::Field> rows;
  rows.reserve(4);
  rows.push_back(payloadRow("dwDTERate", fmt::format("{}", coding.dteRate),
                            fmt::format("Data terminal rate: {} bits per second", coding.dteRate), 0, 4));
  rows.push_back(payloadRow("bCharFormat", fmt::format("{}", coding.charFormat), coding.stopBitsText(), 4, 5));
  rows.push_back(payloadRow("bParityType", fmt::format("{}", coding.parityType), "Parity: " + coding.parityText(), 5, 6));
  rows.push_back(payloadRow("bDataBits", fmt::format("{}", coding.dataBits), coding.dataBitsText(), 6, 7));
  return rows;
}

ClassDecoding decodeNotification(const TransferEvent& event, ByteSpan payload, std::string_view basisText,
                                 bool assumed) {
  namespace d = serial_decoder_detail;
  using class_decoder_rows::payloadRow;
  ClassDecoding out;
  out.eventID = event.id;
  out.proto = ClassDecoding::Kind::cdc;
  out.basis = d::basisOf(basisText, assumed);
  out.reference = "PSTN 1.2 §6.5";
  if (payload.size() < d::notificationHeaderSize) {
    // Callers guarantee the header; a shorter one is named, never read past.
    out.title = "CDC notification";
    out.summary = "Notification";
    out.issues.push_back(fmt::format("A notification header is 8 bytes; {} are present.", payload.size()));
    return out;
  }
  const std::uint8_t code = payload[1];
  const std::uint16_t wValue = d::word(payload, 2);
  const std::uint16_t wIndex = d::word(payload, 4);
  const std::uint16_t wLength = d::word(payload, 6);
  const std::optional<std::string> name = CDC::notificationName(code);
  out.title = name ? "CDC " + *name : fmt::format("CDC notification 0x{:02X}", code);
  out.summary = name ? *name : fmt::format("Notification 0x{:02X}", code);
  out.fields.reserve(13);
  out.fields.push_back(payloadRow("bmRequestType", "0xA1", "Device-to-host, Class, Interface", 0, 1));
  out.fields.push_back(payloadRow("bNotification", fmt::format("0x{:02X}", code),
                                  name.value_or("Not a notification Pollwick decodes"), 1, 2));
  out.fields.push_back(payloadRow("wValue", fmt::format("0x{:04X}", wValue), "", 2, 4));
  out.fields.push_back(payloadRow("wIndex", fmt::format("{}", wIndex), fmt::format("Interface {}", wIndex), 4, 6));
  out.fields.push_back(
      payloadRow("wLength", fmt::format("{}", wLength), fmt::format("{} bytes of notification data", wLength), 6, 8));

  if (code == 0x00) {
    out.summary = wValue == 1 ? "NETWORK_CONNECTION: connected" : "NETWORK_CONNECTION: disconnected";
  } else if (code == 0x20) {
    if (payload.size() < 10) {
      out.summary = "SERIAL_STATE";
      out.issues.push_back(
          fmt::format("SERIAL_STATE carries 2 bytes of UART state; {} are present.", payload.size() - 8));
    } else {
      const CDC::SerialState state{d::word(payload, 8)};
      out.fields.push_back(payloadRow("bmUartState", fmt::format("0x{:04X}", state.raw), state.summary(), 8, 10));
      for (const CDC::SerialState::Bit& bit : CDC::SerialState::bits()) {
        const bool set = bit.bit >= 0 && bit.bit < 16 && (state.raw & (1u << bit.bit)) != 0;
        out.fields.push_back(payloadRow(fmt::format("  D{} {}", bit.bit, bit.name), set ? "1" : "0",
                                        std::string(bit.meaning), 8 + bit.bit / 8, 9 + bit.bit / 8));
      }
      out.summary = "SERIAL_STATE: " + state.summary();
    }
  }
  return out;
}

std::optional<KnownDeviceEntry::Family> converterFamily(const DeviceIdentity* identity) {
  if (identity == nullptr) return std::nullopt;
  for (const KnownDeviceEntry& entry : KnownDevices::all()) {
    if (entry.matches(*identity)) return entry.family;
  }
  return std::nullopt;
}

}  // namespace SerialDecoder
}  // namespace pollwick
