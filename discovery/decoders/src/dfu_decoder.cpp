#include "pollwick/discovery_decoders/dfu_decoder.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pollwick/usb_decoding/dfu.hpp"

#include "class_decoder_rows.hpp"

namespace pollwick::DFUDecoder {

namespace dfu_decoder_detail {

using class_decoder_rows::missingDataStage;
using class_decoder_rows::payloadRow;

constexpr std::string_view stallIssue =
    "The device stalled the request (DFU 1.1: an unsupported request or an error state).";
constexpr std::string_view assumedBasis = "class requests 0–6 are DFU requests";

// The evidence on which a transfer is read as DFU, or nothing.
std::optional<ClassDecoding::Basis> basisFor(const SetupPacket& setup, const CapturedDeviceInfo* device,
                                             bool classRequestsAsDFU) {
  if ((setup.bmRequestType & 0x7F) != 0x21 || setup.bRequest > 6) return std::nullopt;
  const std::int64_t number = setup.wIndex & 0xFF;
  if (const CapturedDeviceInfo::Interface* i = device != nullptr ? device->interface(number) : nullptr) {
    if (i->interfaceClass != DFU::interfaceClass || i->interfaceSubClass != DFU::interfaceSubclass) {
      return std::nullopt;
    }
    return ClassDecoding::Basis::descriptors(
        fmt::format("interface {} class 0xFE subclass 0x01 protocol 0x{:02X}", number, i->interfaceProtocol));
  }
  if (!classRequestsAsDFU) return std::nullopt;
  return ClassDecoding::Basis::assumed(std::string(assumedBasis));
}

void decodeStatus(ClassDecoding& d, const Bytes* bytes) {
  if (bytes == nullptr) {
    d.issues.emplace_back(missingDataStage);
    return;
  }
  const std::optional<DFU::Status> status = DFU::Status::fromBytes(*bytes);
  if (!status) {
    d.issues.push_back(fmt::format("The status is 6 bytes; {} are present.", bytes->size()));
    return;
  }
  d.fields.push_back(payloadRow("bStatus", fmt::format("0x{:02X}", status->status),
                                DFU::statusText(status->status) + ": " + DFU::statusDescription(status->status), 0,
                                1));
  d.fields.push_back(payloadRow("bwPollTimeout", fmt::format("{} ms", status->pollTimeoutMs),
                                "Wait at least this long before the next DFU_GETSTATUS", 1, 4));
  d.fields.push_back(payloadRow("bState", fmt::format("{}", status->state), DFU::stateName(status->state), 4, 5));
  d.fields.push_back(payloadRow("iString", fmt::format("{}", status->iString),
                                status->iString == 0 ? std::string("No status string")
                                                     : fmt::format("String descriptor {}", status->iString),
                                5, 6));
  d.summary = "DFU_GETSTATUS: " + status->summary();
  if (status->status > 15) d.issues.emplace_back("bStatus isn't defined in DFU 1.1.");
  if (status->state > 10) d.issues.emplace_back("bState isn't defined in DFU 1.1.");
}

void decodeState(ClassDecoding& d, const Bytes* bytes) {
  if (bytes == nullptr) {
    d.issues.emplace_back(missingDataStage);
    return;
  }
  if (bytes->empty()) {
    d.issues.emplace_back("The state byte is missing.");
    return;
  }
  const std::uint8_t state = bytes->front();
  d.fields.push_back(payloadRow("bState", fmt::format("{}", state), DFU::stateName(state), 0, 1));
  d.summary = "DFU_GETSTATE: " + DFU::stateName(state);
}

void decodeDfuSeCommand(ClassDecoding& d, const Bytes& bytes) {
  const std::uint8_t command = bytes.front();
  const std::optional<std::string> name = DFU::dfuseCommandName(command);
  d.fields.push_back(
      payloadRow("DfuSe command", fmt::format("0x{:02X}", command), name.value_or("Not in ST AN3156"), 0, 1));
  if (bytes.size() >= 5) {
    const std::uint32_t address = static_cast<std::uint32_t>(bytes[1]) | (static_cast<std::uint32_t>(bytes[2]) << 8) |
                                  (static_cast<std::uint32_t>(bytes[3]) << 16) |
                                  (static_cast<std::uint32_t>(bytes[4]) << 24);
    d.fields.push_back(payloadRow("Address", fmt::format("0x{:08X}", address), "", 1, 5));
  }
  d.summary = name ? "DfuSe " + *name : fmt::format("DfuSe command 0x{:02X}", command);
}

}  // namespace dfu_decoder_detail

std::optional<ClassDecoding> decode(const TransferEvent& event, const CapturedDeviceInfo* device,
                                    bool classRequestsAsDFU) {
  namespace d = dfu_decoder_detail;
  if (!event.setup) return std::nullopt;
  const SetupPacket& setup = *event.setup;
  std::optional<ClassDecoding::Basis> basis = d::basisFor(setup, device, classRequestsAsDFU);
  if (!basis) return std::nullopt;

  const std::string name = DFU::requestName(setup.bRequest).value_or(std::string());
  const std::string interfaceText = fmt::format("Interface {}", setup.wIndex & 0xFF);
  const CapturedPayload* captured = event.payload.capturedPayload();
  const Bytes* bytes = captured != nullptr ? &captured->bytes : nullptr;

  ClassDecoding out;
  out.eventID = event.id;
  out.proto = ClassDecoding::Kind::dfu;
  out.title = name;
  out.summary = name;
  out.basis = std::move(*basis);
  out.reference = std::string(reference);

  std::string wValueText;
  std::string_view wValueMeaning = "Zero";
  switch (setup.bRequest) {
    case 0:
      wValueText = fmt::format("{} ms", setup.wValue);
      wValueMeaning = "wTimeout: the device waits this long for a USB reset";
      out.summary = fmt::format("DFU_DETACH, timeout {} ms", setup.wValue);
      break;
    case 1:
    case 2: {
      wValueText = fmt::format("{}", setup.wValue);
      wValueMeaning = "wBlockNum: block number";
      std::int64_t length = setup.wLength;
      if (bytes != nullptr) {
        length = static_cast<std::int64_t>(bytes->size());
      } else if (const std::int64_t* actual = event.actualLength.get()) {
        length = *actual;
      }
      out.summary = fmt::format("{} block {}, {} bytes", name, setup.wValue, length);
      break;
    }
    default: break;
  }
  out.fields = ClassDecoding::setupFields(name, wValueText, wValueMeaning, "", interfaceText, setup);

  switch (setup.bRequest) {
    case 1:
      if (setup.wLength == 0) {
        out.summary =
            fmt::format("DFU_DNLOAD block {}, zero length: end of download (manifestation follows)", setup.wValue);
      }
      if (setup.wValue == 0 && bytes != nullptr && !bytes->empty() && isDfuSe(device)) {
        d::decodeDfuSeCommand(out, *bytes);
      }
      break;
    case 3: d::decodeStatus(out, bytes); break;
    case 5: d::decodeState(out, bytes); break;
    default: break;
  }

  if (event.status.get() != nullptr && event.status.value() == CompletionStatus::stall) {
    out.issues.emplace_back(d::stallIssue);
  }
  return out;
}

std::optional<ClassDecoding> decode(const TransferEvent& event, const CapturedDeviceInfo* device,
                                    const DecodingAssumptions& assumptions) {
  return decode(event, device, assumptions.classRequestsAsDFU);
}

bool isDfuSe(const CapturedDeviceInfo* device) {
  if (device == nullptr) return false;
  const std::optional<DescriptorAnalysis> analysis = device->configurationAnalysis();
  if (!analysis) return false;
  for (const ParsedDescriptor* descriptor : analysis->allDescriptors()) {
    if (descriptor->name.view() != "DFU Functional Descriptor") continue;
    if (descriptor->fieldValue("bcdDFUVersion") == std::uint64_t{0x011A}) return true;
  }
  return false;
}

}  // namespace pollwick::DFUDecoder
