// Reads arbitrary bytes as the JSON payload of one Remote Lab record of the
// handshake or the device list, chosen by the first byte (see
// remote_payload_check.hpp for what each must do).

#include <cstddef>
#include <cstdint>

#include "remote_payload_check.hpp"

#include "pollwick/remote_wire/device_messages.hpp"
#include "pollwick/remote_wire/handshake.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pollwick;
  using fuzzing::checkPayload;
  if (size == 0) return 0;
  const ByteSpan payload(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0: checkPayload<Hello>(payload); break;
    case 1: checkPayload<AuthProof>(payload); break;
    case 2: checkPayload<SessionInfo>(payload); break;
    case 3: checkPayload<DeviceList>(payload); break;
    case 4: checkPayload<DeviceDelta>(payload); break;
    case 5: checkPayload<DescriptorsRequest>(payload); break;
    default: checkPayload<DescriptorsReply>(payload); break;
  }
  return 0;
}
