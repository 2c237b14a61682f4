#include "pollwick/discovery_decoders/control_transfer_decoding.hpp"

#include <string_view>

#include <fmt/format.h>

#include "pollwick/core/hasher.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"

namespace pollwick {

namespace control_transfer_decoding_detail {

constexpr std::string_view zero = "Zero";

std::string_view directionText(std::uint8_t bmRequestType) {
  return (bmRequestType & 0x80) != 0 ? "Device-to-host" : "Host-to-device";
}

// The wIndex text of requests that address a device, an interface or an
// endpoint.
std::string recipientText(std::uint8_t bmRequestType, std::uint16_t wIndex) {
  switch (bmRequestType & 0x1F) {
    case 2: return fmt::format("Endpoint 0x{:02X}", wIndex & 0xFF);
    case 1: return fmt::format("Interface {}", wIndex & 0xFF);
    default: return wIndex == 0 ? std::string("Device (0)") : fmt::format("{}", wIndex);
  }
}

std::string featureSelectorText(std::uint16_t wValue) {
  switch (wValue) {
    case 0: return "ENDPOINT_HALT";
    case 1: return "DEVICE_REMOTE_WAKEUP";
    case 2: return "TEST_MODE";
    default: return fmt::format("Feature selector {}", wValue);
  }
}

std::string descriptorText(std::uint16_t wValue) {
  return fmt::format("{}, index {}", USBCodes::descriptorTypeName(static_cast<std::uint8_t>(wValue >> 8)),
                     wValue & 0xFF);
}

// A string descriptor other than the language table is asked for in a
// language; everything else has wIndex zero.
std::string languageText(std::uint16_t wValue, std::uint16_t wIndex) {
  if ((wValue >> 8) == 3 && (wValue & 0xFF) != 0) {
    return fmt::format("Language ID 0x{:04X} ({})", wIndex, USBCodes::languageName(wIndex));
  }
  return wIndex == 0 ? std::string(zero) : fmt::format("{}", wIndex);
}

std::string_view recipientRowMeaning(const SetupPacket& setup) {
  return setup.recipient() <= 3 ? setup.recipientName() : std::string_view("Reserved");
}

}  // namespace control_transfer_decoding_detail

ControlTransferDecoding::StandardMeanings ControlTransferDecoding::standardRequestMeanings(std::uint8_t bmRequestType,
                                                                                          std::uint8_t bRequest,
                                                                                          std::uint16_t wValue,
                                                                                          std::uint16_t wIndex) {
  namespace d = control_transfer_decoding_detail;
  const std::string zero(d::zero);
  switch (bRequest) {
    case 0: return {zero, d::recipientText(bmRequestType, wIndex), "9.4.5"};
    case 1: return {d::featureSelectorText(wValue), d::recipientText(bmRequestType, wIndex), "9.4.1"};
    case 3: return {d::featureSelectorText(wValue), d::recipientText(bmRequestType, wIndex), "9.4.9"};
    case 5: return {fmt::format("Device address {}", wValue), zero, "9.4.6"};
    case 6: return {d::descriptorText(wValue), d::languageText(wValue, wIndex), "9.4.3"};
    case 7: return {d::descriptorText(wValue), d::languageText(wValue, wIndex), "9.4.8"};
    case 8: return {zero, zero, "9.4.2"};
    case 9: return {fmt::format("Configuration value {}", wValue & 0xFF), zero, "9.4.7"};
    case 10: return {zero, fmt::format("Interface {}", wIndex), "9.4.4"};
    case 11: return {fmt::format("Alternate setting {}", wValue), fmt::format("Interface {}", wIndex), "9.4.10"};
    case 12: return {zero, fmt::format("Endpoint 0x{:02X}", wIndex & 0xFF), "9.4.11"};
    default: return {"", "", std::nullopt};
  }
}

ControlTransferDecoding ControlTransferDecoding::decode(const SetupPacket& setup,
                                                        std::optional<std::int64_t> actualLength,
                                                        std::optional<std::uint8_t> interfaceClass) {
  namespace d = control_transfer_decoding_detail;
  const int type = setup.requestType();
  const bool standard = type == 0;
  const std::string typeName(setup.requestTypeName());
  const StandardMeanings meanings = standard
                                        ? standardRequestMeanings(setup.bmRequestType, setup.bRequest, setup.wValue,
                                                                  setup.wIndex)
                                        : StandardMeanings{};

  ControlTransferDecoding out;
  out.setup = setup;
  out.fields = {
      {"bmRequestType", 0, 1, fmt::format("0x{:02X}", setup.bmRequestType),
       fmt::format("{}, {}, {}", d::directionText(setup.bmRequestType), typeName, setup.recipientName())},
      {"  D7 Direction", 0, 1, fmt::format("{}", setup.bmRequestType >> 7),
       std::string(d::directionText(setup.bmRequestType))},
      {"  D6..5 Type", 0, 1, fmt::format("{}", type), typeName},
      {"  D4..0 Recipient", 0, 1, fmt::format("{}", setup.recipient()), std::string(d::recipientRowMeaning(setup))},
      {"bRequest", 1, 1, fmt::format("0x{:02X}", setup.bRequest), standard ? setup.requestName() : std::string()},
      {"wValue", 2, 2, fmt::format("0x{:04X}", setup.wValue), meanings.wValueMeaning},
      {"wIndex", 4, 2, fmt::format("0x{:04X}", setup.wIndex), meanings.wIndexMeaning},
      {"wLength", 6, 2, fmt::format("0x{:04X}", setup.wLength), fmt::format("{} bytes", setup.wLength)},
  };

  switch (type) {
    case 0: out.basis = meanings.section ? Basis::usbStandard(*meanings.section) : Basis::reserved(); break;
    case 1:
      out.basis = Basis::classSpecific(interfaceClass ? USBCodes::className(*interfaceClass) : "Unknown class");
      break;
    case 2: out.basis = Basis::vendorUnconfirmed(); break;
    default: out.basis = Basis::reserved(); break;
  }

  if (setup.wLength == 0) {
    out.dataStage = DataStage::none();
    out.statusStageDirection = TransferDirection::deviceToHost;
  } else if ((setup.bmRequestType & 0x80) != 0) {
    out.dataStage = DataStage::deviceToHost(setup.wLength, actualLength);
    out.statusStageDirection = TransferDirection::hostToDevice;
  } else {
    out.dataStage = DataStage::hostToDevice(setup.wLength);
    out.statusStageDirection = TransferDirection::deviceToHost;
  }
  return out;
}

std::size_t hashValue(const ControlTransferDecoding::Field& f) {
  Hasher h;
  h.addText(f.name);
  h.addSigned(f.offset);
  h.addSigned(f.size);
  h.addText(f.raw);
  h.addText(f.meaning);
  return h.value();
}

std::size_t hashValue(const ControlTransferDecoding::Basis& b) {
  using Basis = ControlTransferDecoding::Basis;
  Hasher h;
  h.add(b.value.index());
  if (const auto* s = std::get_if<Basis::UsbStandard>(&b.value)) h.addText(s->section);
  if (const auto* c = std::get_if<Basis::ClassSpecific>(&b.value)) h.addText(c->className);
  return h.value();
}

std::size_t hashValue(const ControlTransferDecoding::DataStage& d) {
  using DataStage = ControlTransferDecoding::DataStage;
  Hasher h;
  h.add(d.value.index());
  if (const auto* in = std::get_if<DataStage::DeviceToHost>(&d.value)) {
    h.addSigned(in->requested);
    h.add(in->actual.has_value());
    if (in->actual) h.addSigned(*in->actual);
  }
  if (const auto* out = std::get_if<DataStage::HostToDevice>(&d.value)) h.addSigned(out->length);
  return h.value();
}

std::size_t hashValue(const ControlTransferDecoding& d) {
  Hasher h;
  h.add(hashValue(d.setup));
  h.add(d.fields.size());
  for (const auto& f : d.fields) h.add(hashValue(f));
  h.add(hashValue(d.basis));
  h.add(hashValue(d.dataStage));
  h.add(static_cast<std::uint64_t>(d.statusStageDirection));
  return h.value();
}

}  // namespace pollwick
