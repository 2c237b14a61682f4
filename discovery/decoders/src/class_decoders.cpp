#include "pollwick/discovery_decoders/class_decoders.hpp"

#include <optional>
#include <utility>

#include "pollwick/discovery_decoders/dfu_decoder.hpp"
#include "pollwick/discovery_decoders/serial_decoder.hpp"

namespace pollwick::ClassDecoders {

std::vector<ClassDecoding> decode(const TransferEvent& event, const CapturedDeviceInfo* device,
                                  const DeviceIdentity* identity, const DecodingAssumptions& assumptions) {
  std::vector<ClassDecoding> out;
  if (std::optional<ClassDecoding> serial = SerialDecoder::decode(event, device, identity, assumptions)) {
    out.push_back(std::move(*serial));
  }
  if (std::optional<ClassDecoding> dfu = DFUDecoder::decode(event, device, assumptions.classRequestsAsDFU)) {
    out.push_back(std::move(*dfu));
  }
  return out;
}

}  // namespace pollwick::ClassDecoders
