#include "pollwick/usb_access/descriptor_reader.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"

namespace pollwick {

namespace {

constexpr std::uint8_t deviceType = 1;
constexpr std::uint8_t stringType = 3;
constexpr std::uint8_t bosType = 15;

std::optional<std::uint16_t> wordAt(const Bytes& bytes, std::size_t offset) {
  if (bytes.size() < offset + 2) return std::nullopt;
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Appends a request's outcome; gives the blob on success.
const DescriptorBlob* record(DescriptorReader::Outcome& outcome, DescriptorBlobResult result) {
  if (auto* error = std::get_if<USBAccessError>(&result)) {
    outcome.errors.push_back(std::move(*error));
    return nullptr;
  }
  outcome.blobs.push_back(std::get<DescriptorBlob>(std::move(result)));
  return &outcome.blobs.back();
}

}  // namespace

DescriptorReader::Outcome DescriptorReader::cachedConfigurations(const USBDevice& device) const {
  Outcome outcome;
  auto result = backend_->cachedConfigurationDescriptors(device);
  if (auto* error = std::get_if<USBAccessError>(&result)) {
    outcome.errors.push_back(std::move(*error));
  } else {
    outcome.blobs = std::get<std::vector<DescriptorBlob>>(std::move(result));
  }
  return outcome;
}

DescriptorReader::Outcome DescriptorReader::read(const USBDevice& device,
                                                 const std::vector<DescriptorBlob>& configurations) const {
  Outcome outcome;

  // The device descriptor. (Blobs move as the list grows: keep copies.)
  std::optional<Bytes> deviceBytes;
  if (const DescriptorBlob* blob =
          record(outcome, backend_->requestDescriptor(device, deviceType, 0, 0, deviceDescriptorLength))) {
    deviceBytes = blob->bytes;
  }

  // BOS, for USB 2.01 and later.
  std::optional<std::uint16_t> bcdUSB = deviceBytes ? wordAt(*deviceBytes, 2) : std::nullopt;
  if (!bcdUSB) {
    if (const std::uint16_t* version = device.usbVersion.get()) bcdUSB = *version;
  }
  if (bcdUSB && *bcdUSB >= 0x0201) {
    auto header = backend_->requestDescriptor(device, bosType, 0, 0, 5);
    if (auto* blob = std::get_if<DescriptorBlob>(&header)) {
      const auto total = wordAt(blob->bytes, 2);
      if (!total || *total < 6) {
        record(outcome, std::move(header));
      } else {
        record(outcome, backend_->requestDescriptor(device, bosType, 0, 0, *total));
      }
    } else {
      record(outcome, std::move(header));
    }
  }

  // The language list; without it no string is read.
  const DescriptorBlob* languages =
      record(outcome, backend_->requestDescriptor(device, stringType, 0, 0, stringRequestLength));
  if (languages == nullptr) return outcome;
  const std::uint16_t language =
      languages->bytes.size() >= 4 ? *wordAt(languages->bytes, 2) : defaultLanguage;

  std::set<std::uint8_t> indexes;
  if (deviceBytes) {
    for (std::size_t offset : {14, 15, 16}) {
      if (offset < deviceBytes->size()) indexes.insert((*deviceBytes)[offset]);
    }
  }
  for (const DescriptorBlob& configuration : configurations) {
    if (configuration.kind != DescriptorBufferKind::configuration) continue;
    const DescriptorAnalysis analysis = DescriptorParser::parse(configuration.bytes, DescriptorBufferKind::configuration);
    for (const ParsedDescriptor* descriptor : analysis.allDescriptors()) {
      for (std::string_view name : {"iConfiguration", "iInterface", "iFunction"}) {
        if (auto value = descriptor->fieldValue(name)) indexes.insert(static_cast<std::uint8_t>(*value));
      }
    }
  }
  for (std::uint8_t index : indexes) {
    if (index == 0) continue;
    record(outcome, backend_->requestDescriptor(device, stringType, index, language, stringRequestLength));
  }
  return outcome;
}

}  // namespace pollwick
