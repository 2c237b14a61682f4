// Reads arbitrary bytes as the JSON payload of one Remote Lab record, chosen
// by the first byte. A payload that does not read fails only with the
// malformed message error; one that reads must write, read back equal and
// hash alike, both as a payload and as a parsed value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_round_trip.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/remote_wire/device_messages.hpp"
#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace {

using namespace pollwick;

template <class R>
void check(ByteSpan payload) {
  R record;
  try {
    record = fromJSONPayload<R>(payload);
  } catch (const MessageFailure& f) {
    if (!(f.error == MessageError::malformed(std::string(malformedJSONDetail)))) std::abort();
    return;
  }
  const Bytes written = jsonPayload(record);
  const R again = fromJSONPayload<R>(written);
  if (!(again == record) || hashValue(again) != hashValue(record)) std::abort();
  if (!(jsonPayload(again) == written)) std::abort();

  // The same through the parsed value, as every JSON record is checked.
  json::Value value;
  try {
    value = json::parse(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  } catch (const json::JSONFailure&) {
    return;
  }
  fuzzing::roundTrip<R>(
      value, [](const json::In& in) { return R::readJSON(in); },
      [](const R& r) {
        json::ValueBuilder builder;
        r.writeJSON(builder);
        return builder.take();
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteSpan payload(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0: check<Hello>(payload); break;
    case 1: check<AuthProof>(payload); break;
    case 2: check<SessionInfo>(payload); break;
    case 3: check<DeviceList>(payload); break;
    case 4: check<DeviceDelta>(payload); break;
    case 5: check<DescriptorsRequest>(payload); break;
    default: check<DescriptorsReply>(payload); break;
  }
  return 0;
}
