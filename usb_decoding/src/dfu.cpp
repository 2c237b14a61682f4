#include "pollwick/usb_decoding/dfu.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/usb_decoding/usb_codes.hpp"
#include "bit_runs.hpp"
#include "code_table.hpp"

namespace pollwick::DFU {

namespace {

using usb_decoding_detail::nameText;

constexpr usb_decoding_detail::CodeTable<std::uint8_t, 2> protocols{{
    {1, "Runtime"},
    {2, "DFU mode"},
}};

constexpr usb_decoding_detail::CodeTable<std::uint8_t, 7> requests{{
    {0, "DFU_DETACH"},
    {1, "DFU_DNLOAD"},
    {2, "DFU_UPLOAD"},
    {3, "DFU_GETSTATUS"},
    {4, "DFU_CLRSTATUS"},
    {5, "DFU_GETSTATE"},
    {6, "DFU_ABORT"},
}};

struct StatusEntry {
  std::string_view name;
  std::string_view description;
};

// Indexed by bStatus.
constexpr std::array<StatusEntry, 16> statuses{{
    {"OK", "No error condition is present."},
    {"errTARGET", "File is not targeted for use by this device."},
    {"errFILE", "File is for this device but fails a vendor-specific verification test."},
    {"errWRITE", "Device is unable to write memory."},
    {"errERASE", "Memory erase function failed."},
    {"errCHECK_ERASED", "Memory erase check failed."},
    {"errPROG", "Program memory function failed."},
    {"errVERIFY", "Programmed memory failed verification."},
    {"errADDRESS", "Cannot program memory due to received address that is out of range."},
    {"errNOTDONE", "Received DFU_DNLOAD with wLength = 0, but device does not think it has all of the data yet."},
    {"errFIRMWARE", "Device's firmware is corrupt. It cannot return to run-time (non-DFU) operations."},
    {"errVENDOR", "iString indicates a vendor-specific error."},
    {"errUSBR", "Device detected unexpected USB reset signaling."},
    {"errPOR", "Device detected unexpected power on reset."},
    {"errUNKNOWN", "Something went wrong, but the device does not know what it was."},
    {"errSTALLEDPKT", "Device stalled an unexpected request."},
}};

// Indexed by bState.
constexpr std::array<std::string_view, 11> states{
    "appIDLE",          "appDETACH",   "dfuIDLE",       "dfuDNLOAD-SYNC",
    "dfuDNBUSY",        "dfuDNLOAD-IDLE", "dfuMANIFEST-SYNC", "dfuMANIFEST",
    "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE", "dfuERROR",
};

constexpr usb_decoding_detail::CodeTable<std::uint8_t, 4> dfuseCommands{{
    {0x00, "Get Commands"},
    {0x21, "Set Address Pointer"},
    {0x41, "Erase"},
    {0x92, "Read Unprotect"},
}};

}  // namespace

std::optional<std::string> protocolName(std::uint8_t protocol) { return nameText(protocols, protocol); }

std::optional<std::string> requestName(std::uint8_t bRequest) { return nameText(requests, bRequest); }

std::optional<std::string> knownStatusName(std::uint8_t bStatus) {
  if (bStatus >= statuses.size()) return std::nullopt;
  return std::string(statuses[bStatus].name);
}

std::optional<std::string> knownStateName(std::uint8_t bState) {
  if (bState >= states.size()) return std::nullopt;
  return std::string(states[bState]);
}

std::optional<std::string> dfuseCommandName(std::uint8_t command) { return nameText(dfuseCommands, command); }

std::string statusText(std::uint8_t bStatus) {
  return knownStatusName(bStatus).value_or(fmt::format("Undefined status 0x{:02X}", bStatus));
}

std::string statusDescription(std::uint8_t bStatus) {
  if (bStatus >= statuses.size()) return "Not defined in DFU 1.1.";
  return std::string(statuses[bStatus].description);
}

std::string stateName(std::uint8_t bState) {
  return knownStateName(bState).value_or(fmt::format("Undefined state {}", bState));
}

// Status ------------------------------------------------------------------------

std::optional<Status> Status::fromBytes(ByteSpan bytes) {
  if (bytes.size() < wireSize) return std::nullopt;
  Status s;
  s.status = bytes[0];
  s.pollTimeoutMs = static_cast<std::uint32_t>(bytes[1]) | (static_cast<std::uint32_t>(bytes[2]) << 8) |
                    (static_cast<std::uint32_t>(bytes[3]) << 16);
  s.state = bytes[4];
  s.iString = bytes[5];
  return s;
}

std::string Status::summary() const {
  return fmt::format("{}, {}, poll {} ms", statusText(status), stateName(state), pollTimeoutMs);
}

nlohmann::json Status::toJSON() const {
  return nlohmann::json{{"status", status}, {"pollTimeoutMs", pollTimeoutMs}, {"state", state}, {"iString", iString}};
}

Status Status::fromJSON(const json::In& in) {
  Status s;
  s.status = in["status"].integer<std::uint8_t>();
  s.pollTimeoutMs = in["pollTimeoutMs"].integer<std::uint32_t>();
  s.state = in["state"].integer<std::uint8_t>();
  s.iString = in["iString"].integer<std::uint8_t>();
  return s;
}

// Functional descriptor -----------------------------------------------------------

std::optional<FunctionalDescriptor> FunctionalDescriptor::fromBytes(ByteSpan bytes) {
  if (bytes.size() < 7 || bytes[1] != functionalDescriptorType) return std::nullopt;
  FunctionalDescriptor d;
  d.attributes = bytes[2];
  d.detachTimeoutMs = static_cast<std::uint16_t>(bytes[3] | (bytes[4] << 8));
  d.transferSize = static_cast<std::uint16_t>(bytes[5] | (bytes[6] << 8));
  if (bytes.size() >= 9 && bytes[0] >= 9) d.dfuVersion = static_cast<std::uint16_t>(bytes[7] | (bytes[8] << 8));
  return d;
}

nlohmann::json FunctionalDescriptor::toJSON() const {
  nlohmann::json j{{"attributes", attributes}, {"detachTimeoutMs", detachTimeoutMs}, {"transferSize", transferSize}};
  if (dfuVersion) j["dfuVersion"] = *dfuVersion;
  return j;
}

FunctionalDescriptor FunctionalDescriptor::fromJSON(const json::In& in) {
  FunctionalDescriptor d;
  d.attributes = in["attributes"].integer<std::uint8_t>();
  d.detachTimeoutMs = in["detachTimeoutMs"].integer<std::uint16_t>();
  d.transferSize = in["transferSize"].integer<std::uint16_t>();
  if (auto version = in.optional("dfuVersion")) d.dfuVersion = version->integer<std::uint16_t>();
  return d;
}

}  // namespace pollwick::DFU

namespace pollwick::DescriptorParser {

namespace {

constexpr std::string_view dfuFunctionalReference = "DFU 1.1 §4.1.3";
constexpr std::uint16_t dfuseVersion = 0x011A;

std::vector<BitField> dfuAttributeBits(std::uint64_t a) {
  using usb_decoding_detail::flagRun;
  return {
      flagRun(a, "bitCanDnload", 0, 1, "Download capable.", "Not download capable."),
      flagRun(a, "bitCanUpload", 1, 1, "Upload capable.", "Not upload capable."),
      flagRun(a, "bitManifestationTolerant", 2, 1, "Can communicate over USB after manifestation.",
              "Must see a bus reset after manifestation."),
      flagRun(a, "bitWillDetach", 3, 1, "Detaches and re-attaches itself after DFU_DETACH.",
              "Waits for a USB reset after DFU_DETACH."),
      usb_decoding_detail::reservedRun(a, "Bits 7..4", 4, 4, "Reserved."),
  };
}

std::string releaseText(std::uint64_t v) { return USBCodes::bcdVersion(static_cast<std::uint16_t>(v)); }

}  // namespace

ParsedDescriptor decodeDFUFunctional(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  DescriptorBuilder b(reader, offset, length, std::string(dfuFunctionalReference));
  b.addHeader(9, true, 7);

  const std::int64_t n = b.length;
  if (n == 7) {
    b.raise(IssueSeverity::info, "bLength is 7: a DFU 1.0 descriptor without bcdDFUVersion.", 0, 1);
  } else if (n == 8) {
    b.raise(IssueSeverity::warning, "bLength is 8: bcdDFUVersion needs 2 bytes, only one is present.", 0, 1);
  } else if (n >= 10) {
    b.raise(IssueSeverity::info,
            fmt::format("bLength is {}, longer than the 9 bytes DFU 1.1 defines; the extra bytes aren't decoded.", n),
            0, 1);
  }

  const auto attributes =
      b.addField("bmAttributes", 2, 1, FieldDisplay::hex, std::string("DFU capabilities (DFU 1.1 Table 4.2)."));
  if (attributes) b.attachBits(dfuAttributeBits(*attributes));
  b.addField(
      "wDetachTimeOut", 3, 2, "UInt16 LE", [](std::uint64_t v) { return fmt::format("{} ms", v); },
      [](std::uint64_t v) {
        return fmt::format("Longest time the device waits for a USB reset after DFU_DETACH: {} ms.", v);
      });
  const auto transferSize = b.addField("wTransferSize", 5, 2, FieldDisplay::decimal, [](std::uint64_t v) {
    return fmt::format("Largest number of bytes the device accepts per control-write (DNLOAD/UPLOAD block): {}.", v);
  });
  std::optional<std::uint64_t> version;
  if (n >= 9) {
    version = b.addField("bcdDFUVersion", 7, 2, "BCD", &releaseText, [](std::uint64_t v) {
      if (v == dfuseVersion) return std::string("DFU 1.1a: ST DfuSe extension (ST AN3156).");
      return "DFU specification release " + releaseText(v) + ".";
    });
  }

  std::vector<std::string> parts;
  if (attributes && (*attributes & 0x01) != 0) parts.emplace_back("download");
  if (attributes && (*attributes & 0x02) != 0) parts.emplace_back("upload");
  if (transferSize) parts.push_back(fmt::format("{} B blocks", *transferSize));
  if (version) parts.push_back("DFU " + releaseText(*version));
  std::string summary = parts.empty() ? std::string("DFU") : fmt::format("{}", fmt::join(parts, " · "));
  return b.finish(DescriptorKind::classSpecificInterface, "DFU Functional Descriptor", std::move(summary));
}

}  // namespace pollwick::DescriptorParser
