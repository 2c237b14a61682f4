// Decodes arbitrary bytes as the payload of an `events` frame, plain when
// the first byte is even and LZFSE-compressed when it is odd. The only
// failure is a WireError, and memory follows the bytes received: a header
// announcing 4096 events over a short payload reserves nothing for them. A
// batch that decodes encodes again, and that payload decodes to a batch of
// the same shape.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pollwick/remote_wire/event_batch.hpp"
#include "thread_allocations.hpp"

namespace {

using namespace pollwick;

void decodeOnce(const Frame& frame) {
  const std::ptrdiff_t before = fuzzing::allocationMark();
  EventBatch batch;
  try {
    batch = EventBatchCodec::decode(frame);
  } catch (const WireFailure&) {
    // Each announced event stands on at least 30 payload bytes, so what a
    // refused decode held stays proportional to the (decompressed) payload.
    return;
  }
  const std::size_t held = fuzzing::heldSince(before);
  const std::size_t events = batch.events.size();
  if (events > static_cast<std::size_t>(EventBatch::maxEvents)) std::abort();
  if (!frame.flags.contains(FrameFlags::compressed) &&
      held > 2 * frame.payload.size() + events * (sizeof(TransferEvent) + 64) + 4096) {
    std::abort();
  }
  const Frame again = EventBatchCodec::frame(batch, true);
  if (again.flags != FrameFlags() || again.payload.size() > static_cast<std::size_t>(Frame::maxPayload)) std::abort();
  const EventBatch back = EventBatchCodec::decode(again);
  if (back.events.size() != events || back.coverage != batch.coverage || back.seq != batch.seq ||
      back.kind != batch.kind || back.requestID != batch.requestID) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const FrameFlags flags = (data[0] & 1) != 0 ? FrameFlags::compressed : FrameFlags();
  decodeOnce(Frame(FrameType::events, flags, Bytes(data + 1, data + size)));
  return 0;
}
