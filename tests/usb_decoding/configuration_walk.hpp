#pragma once

// A small stand-in for the descriptor walker, for tests that run the
// configuration-set decoders over real, well-formed descriptor data: it steps
// through configuration descriptor sets by bLength, hands each descriptor to
// its decoder and nests the results (interfaces under their configuration,
// endpoints and class-specific descriptors under their interface, companions
// under their endpoint), running the closing checks of interfaces and
// configurations. HID descriptors have no decoder here and are kept as bare
// nodes so that the byte coverage stays right. Malformed data throws.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_decoding/cdc.hpp"
#include "pollwick/usb_decoding/configuration_descriptors.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_decoding/dfu.hpp"
#include "pollwick/usb_decoding/other_descriptors.hpp"

namespace pollwick::decoder_testing {

// The configuration descriptors (with everything nested under them) of the
// configuration sets from `start` to the end of `bytes`.
inline std::vector<ParsedDescriptor> walkConfigurations(const Bytes& bytes, std::int64_t start,
                                                        std::optional<bool> superSpeed) {
  using namespace DescriptorParser;
  const ByteReader reader(bytes);
  const auto size = static_cast<std::int64_t>(bytes.size());
  std::vector<ParsedDescriptor> configurations;
  std::optional<ParsedDescriptor> configuration;
  std::optional<ParsedDescriptor> interface;

  auto closeOpenInterface = [&] {
    if (!interface) return;
    closeInterface(*interface);
    if (!configuration) throw std::runtime_error("an interface outside a configuration");
    configuration->children.push_back(std::move(*interface));
    interface.reset();
  };
  auto closeOpenConfiguration = [&] {
    closeOpenInterface();
    if (!configuration) return;
    closeConfiguration(*configuration);
    configurations.push_back(std::move(*configuration));
    configuration.reset();
  };

  for (std::int64_t p = start; p < size;) {
    const std::int64_t length = bytes[static_cast<std::size_t>(p)];
    if (length < 2 || length > size - p) throw std::runtime_error(fmt::format("bad bLength at offset {}", p));
    const std::uint8_t type = bytes[static_cast<std::size_t>(p + 1)];
    const auto codes = interface ? interfaceCodes(*interface) : std::nullopt;

    ParsedDescriptor decoded;
    switch (type) {
      case 0x02:
      case 0x07:
        closeOpenConfiguration();
        configuration = decodeConfiguration(reader, p, length, type == 0x07, superSpeed);
        p += length;
        continue;
      case 0x04:
        closeOpenInterface();
        interface = decodeInterface(reader, p, length);
        p += length;
        continue;
      case 0x0B:
        closeOpenInterface();
        decoded = decodeInterfaceAssociation(reader, p, length);
        break;
      case 0x05: decoded = decodeEndpoint(reader, p, length); break;
      case 0x21:
        if (codes && codes->interfaceClass == DFU::interfaceClass &&
            codes->interfaceSubClass == DFU::interfaceSubclass) {
          decoded = decodeDFUFunctional(reader, p, length);
        } else {
          decoded.kind = DescriptorKind::hid;
          decoded.name = "HID Descriptor";
          decoded.offset = p;
          decoded.length = length;
        }
        break;
      case 0x24:
        decoded = codes && codes->interfaceClass == CDC::communicationsClass
                      ? decodeCDCFunctional(reader, p, length)
                      : decodeClassSpecific(reader, p, length, false);
        break;
      case 0x25: decoded = decodeClassSpecific(reader, p, length, true); break;
      case 0x30: decoded = decodeSuperSpeedCompanion(reader, p, length); break;
      case 0x31: decoded = decodeSuperSpeedPlusIsochCompanion(reader, p, length); break;
      default: decoded = decodeUnknown(reader, p, length); break;
    }
    p += length;

    const bool isCompanion = decoded.kind == DescriptorKind::superSpeedEndpointCompanion ||
                             decoded.kind == DescriptorKind::superSpeedPlusIsochEndpointCompanion;
    if (isCompanion && interface && !interface->children.empty() &&
        interface->children.back().kind == DescriptorKind::endpoint) {
      interface->children.back().children.push_back(std::move(decoded));
    } else if (interface) {
      interface->children.push_back(std::move(decoded));
    } else if (configuration) {
      configuration->children.push_back(std::move(decoded));
    } else {
      throw std::runtime_error(fmt::format("a descriptor outside a configuration at offset {}", p - length));
    }
  }
  closeOpenConfiguration();
  return configurations;
}

}  // namespace pollwick::decoder_testing
