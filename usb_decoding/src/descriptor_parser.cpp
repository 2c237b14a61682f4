#include "pollwick/usb_decoding/descriptor_parser.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/enum_table.hpp"
#include "pollwick/usb_decoding/bos_descriptors.hpp"
#include "pollwick/usb_decoding/cdc.hpp"
#include "pollwick/usb_decoding/configuration_descriptors.hpp"
#include "pollwick/usb_decoding/device_descriptors.hpp"
#include "pollwick/usb_decoding/dfu.hpp"
#include "pollwick/usb_decoding/hid.hpp"
#include "pollwick/usb_decoding/other_descriptors.hpp"

namespace pollwick {
namespace {

constexpr auto bufferKinds = enumTable<DescriptorBufferKind>({
    {DescriptorBufferKind::auto_, "auto", "Detect"},
    {DescriptorBufferKind::device, "device", "Device Descriptor"},
    {DescriptorBufferKind::configuration, "configuration", "Configuration Descriptor Set"},
    {DescriptorBufferKind::bos, "bos", "BOS Descriptor Set"},
    {DescriptorBufferKind::string, "string", "String Descriptor"},
    {DescriptorBufferKind::hidReport, "hidReport", "HID Report Descriptor"},
});

constexpr std::uint8_t hidInterfaceClass = 0x03;
constexpr std::uint8_t audioInterfaceClass = 0x01;

constexpr std::string_view walkReference = "USB 2.0 §9.6";

DescriptorIssue walkIssue(std::string message, std::int64_t offset, std::int64_t length) {
  return {IssueSeverity::error, std::move(message), offset, length, std::string(walkReference)};
}

bool isCompanion(DescriptorKind kind) {
  return kind == DescriptorKind::superSpeedEndpointCompanion ||
         kind == DescriptorKind::superSpeedPlusIsochEndpointCompanion;
}

// One pass over a buffer. At most one configuration, one interface and one
// BOS are open at a time; each collects its children until it is closed.
class Walker {
 public:
  Walker(ByteSpan bytes, std::optional<bool> superSpeed, std::optional<std::int64_t> stringIndex)
      : reader_(bytes), size_(reader_.count()), superSpeed_(superSpeed), stringIndex_(stringIndex) {}

  DescriptorParser::WalkResult run(std::int64_t start) {
    std::int64_t p = start;
    std::int64_t count = 0;
    while (p >= 0 && p < size_ && count < DescriptorParser::maxWalkedDescriptors) {
      const std::int64_t length = reader_.uint8(p).value_or(0);
      const std::int64_t rest = size_ - p;
      if (length == 1) {
        result_.issues.push_back(tooShort(p, std::min(rest, length), rest));
        break;
      }
      if (length == 0) {
        result_.issues.push_back(
            walkIssue(fmt::format("bLength is 0 at offset {}; the rest of the data can't be walked.", p), p, rest));
        break;
      }
      const auto type = reader_.uint8(p + 1);
      if (!type) {
        result_.issues.push_back(tooShort(p, std::min(rest, length), rest));
        break;
      }
      std::optional<DescriptorIssue> truncation;
      std::int64_t available = length;
      if (rest < length) {
        truncation = walkIssue(
            fmt::format("bLength is {} but only {} bytes remain; the descriptor is truncated.", length, rest), p,
            rest);
        available = rest;
      }
      step(*type, p, available, std::move(truncation));
      ++count;
      p += available;
    }
    closeConfiguration();
    closeBOS();
    return std::move(result_);
  }

 private:
  // The walk issue of a descriptor without room for its type byte; it
  // concerns the rest of the buffer.
  static DescriptorIssue tooShort(std::int64_t p, std::int64_t found, std::int64_t rest) {
    return walkIssue(
        fmt::format("A descriptor needs at least 2 bytes (bLength, bDescriptorType); found {} at offset {}.", found,
                    p),
        p, rest);
  }

  void step(std::uint8_t type, std::int64_t p, std::int64_t n, std::optional<DescriptorIssue> truncation) {
    using namespace DescriptorParser;
    auto withTruncation = [&](ParsedDescriptor d) {
      if (truncation) d.issues.push_back(std::move(*truncation));
      return d;
    };
    switch (type) {
      case 0x02:
      case 0x07:
        closeConfiguration();
        closeBOS();
        configuration_ = withTruncation(decodeConfiguration(reader_, p, n, type == 0x07, superSpeed_));
        return;
      case 0x0F:
        closeConfiguration();
        closeBOS();
        bos_ = withTruncation(decodeBOS(reader_, p, n));
        return;
      case 0x04:
        closeInterface();
        interface_ = withTruncation(decodeInterface(reader_, p, n));
        interfaceCodes_ = DescriptorParser::interfaceCodes(*interface_);
        return;
      case 0x0B:
        closeInterface();
        place(withTruncation(decodeInterfaceAssociation(reader_, p, n)));
        return;
      default: place(withTruncation(decode(type, p, n))); return;
    }
  }

  // The decoder of every type that opens nothing.
  ParsedDescriptor decode(std::uint8_t type, std::int64_t p, std::int64_t n) const {
    using namespace DescriptorParser;
    const auto& codes = interfaceCodes_;
    switch (type) {
      case 0x01: return decodeDevice(reader_, p, n);
      case 0x03: return decodeString(reader_, p, n, isLanguageList(p, n));
      case 0x05:
        // USB Audio 1.0 (protocol 0) defines its endpoints with two more
        // fields, in every audio interface (MIDI streaming's too).
        if (codes && codes->interfaceClass == audioInterfaceClass && codes->interfaceProtocol == 0) {
          return decodeAudioEndpoint(reader_, p, n);
        }
        return decodeEndpoint(reader_, p, n);
      case 0x06: return decodeDeviceQualifier(reader_, p, n);
      case 0x10: return decodeDeviceCapability(reader_, p, n);
      case 0x21:
        // Type 0x21 is the HID descriptor only inside a HID interface (or
        // when no interface class is known); DFU and other classes (CCID,
        // vendor-specific) use the same type for their own descriptors.
        if (!codes || codes->interfaceClass == hidInterfaceClass) return decodeHIDDescriptor(reader_, p, n);
        if (codes->interfaceClass == DFU::interfaceClass && codes->interfaceSubClass == DFU::interfaceSubclass) {
          return decodeDFUFunctional(reader_, p, n);
        }
        return decodeClassSpecific(reader_, p, n, false);
      case 0x24:
        if (codes && codes->interfaceClass == CDC::communicationsClass) return decodeCDCFunctional(reader_, p, n);
        return decodeClassSpecific(reader_, p, n, false);
      case 0x25: return decodeClassSpecific(reader_, p, n, true);
      case 0x30: return decodeSuperSpeedCompanion(reader_, p, n);
      case 0x31: return decodeSuperSpeedPlusIsochCompanion(reader_, p, n);
      default: return decodeUnknown(reader_, p, n);
    }
  }

  // Whether the string descriptor at p with n available bytes is read as a
  // list of language IDs.
  bool isLanguageList(std::int64_t p, std::int64_t n) const {
    if (stringIndex_) return *stringIndex_ == 0;
    if (configuration_ || !result_.descriptors.empty() || n < 4 || n % 2 != 0) return false;
    for (std::int64_t r = 2; r <= n - 2; r += 2) {
      const auto id = reader_.uint16(p + r);
      if (!id || *id < 0x0400 || *id > 0x1FFF) return false;
      const unsigned primary = *id & 0x3FF;
      if (primary < 1 || primary > 0x8F) return false;
    }
    return true;
  }

  void place(ParsedDescriptor d) {
    if (isCompanion(d.kind) && interface_ && !interface_->children.empty() &&
        interface_->children.back().kind == DescriptorKind::endpoint) {
      interface_->children.back().children.push_back(std::move(d));
      return;
    }
    if (bos_ && d.kind == DescriptorKind::deviceCapability) {
      bos_->children.push_back(std::move(d));
      return;
    }
    closeBOS();
    if (interface_) {
      interface_->children.push_back(std::move(d));
    } else if (configuration_) {
      configuration_->children.push_back(std::move(d));
    } else {
      result_.descriptors.push_back(std::move(d));
    }
  }

  void closeInterface() {
    if (!interface_) return;
    DescriptorParser::closeInterface(*interface_);
    (configuration_ ? configuration_->children : result_.descriptors).push_back(std::move(*interface_));
    interface_.reset();
    interfaceCodes_.reset();
  }

  void closeConfiguration() {
    closeInterface();
    if (!configuration_) return;
    DescriptorParser::closeConfiguration(*configuration_);
    result_.descriptors.push_back(std::move(*configuration_));
    configuration_.reset();
  }

  void closeBOS() {
    if (!bos_) return;
    DescriptorParser::closeBOS(*bos_);
    result_.descriptors.push_back(std::move(*bos_));
    bos_.reset();
  }

  const ByteReader reader_;
  const std::int64_t size_;
  const std::optional<bool> superSpeed_;
  const std::optional<std::int64_t> stringIndex_;
  DescriptorParser::WalkResult result_;
  std::optional<ParsedDescriptor> configuration_;
  std::optional<ParsedDescriptor> interface_;
  // The codes of the open interface, read once when it opens.
  std::optional<DescriptorParser::InterfaceCodes> interfaceCodes_;
  std::optional<ParsedDescriptor> bos_;
};

// The start check of the kinds that name their first descriptor.
void checkStart(DescriptorAnalysis& analysis, DescriptorBufferKind kind) {
  const std::int64_t length = analysis.bytes.size() == 1 ? 1 : 2;
  const ParsedDescriptor* first = analysis.descriptors.empty() ? nullptr : &analysis.descriptors.front();
  if (kind == DescriptorBufferKind::device && (first == nullptr || first->kind != DescriptorKind::device)) {
    analysis.issues.push_back(
        walkIssue("The data doesn't start with a device descriptor (bDescriptorType 0x01).", 0, length));
  }
  if (kind == DescriptorBufferKind::configuration && first != nullptr &&
      first->kind != DescriptorKind::configuration && first->kind != DescriptorKind::otherSpeedConfiguration) {
    analysis.issues.push_back(
        walkIssue("The data doesn't start with a configuration descriptor (bDescriptorType 0x02).", 0, length));
  }
}

}  // namespace

std::string_view rawValue(DescriptorBufferKind kind) { return bufferKinds.rawValue(kind); }

std::string_view title(DescriptorBufferKind kind) { return bufferKinds.title(kind); }

std::optional<DescriptorBufferKind> descriptorBufferKindFromRaw(std::string_view raw) {
  return bufferKinds.fromRaw(raw);
}

const std::vector<DescriptorBufferKind>& allDescriptorBufferKinds() {
  static const std::vector<DescriptorBufferKind> all = [] {
    const auto cases = bufferKinds.cases();
    return std::vector<DescriptorBufferKind>(cases.begin(), cases.end());
  }();
  return all;
}

nlohmann::json toJSON(DescriptorBufferKind kind) { return bufferKinds.toJSON(kind); }

DescriptorBufferKind readDescriptorBufferKind(const json::In& in) { return bufferKinds.read(in); }

namespace DescriptorParser {

DescriptorAnalysis parse(ByteSpan bytes, DescriptorBufferKind kind, std::optional<bool> superSpeed,
                         std::optional<std::int64_t> stringIndex) {
  DescriptorAnalysis analysis;
  analysis.bytes.assign(bytes.begin(), bytes.end());
  if (bytes.empty()) {
    analysis.issues.push_back(walkIssue("No data.", 0, 0));
    return analysis;
  }
  // Detection takes a report descriptor for one; anything else is walked
  // as standard descriptors.
  if (kind == DescriptorBufferKind::hidReport ||
      (kind == DescriptorBufferKind::auto_ && HIDReportParser::isReportDescriptor(bytes))) {
    analysis.descriptors.push_back(HIDReportParser::parse(ByteReader(bytes)));
    return analysis;
  }
  WalkResult walked = walk(bytes, 0, superSpeed, kind == DescriptorBufferKind::string ? stringIndex : std::nullopt);
  analysis.descriptors = std::move(walked.descriptors);
  analysis.issues = std::move(walked.issues);
  checkStart(analysis, kind);
  return analysis;
}

WalkResult walk(ByteSpan bytes, std::int64_t start, std::optional<bool> superSpeed,
                std::optional<std::int64_t> stringIndex) {
  return Walker(bytes, superSpeed, stringIndex).run(start);
}

}  // namespace DescriptorParser
}  // namespace pollwick
