// Decodes arbitrary frames as Remote Lab messages. Byte 0 picks the side
// (even: the server decoding a ClientMessage, odd: the client decoding a
// ServerMessage), byte 1 is the type byte, byte 2 the flags, the rest the
// payload. The only failures are MessageError, and WireError for an event
// batch at the client, each with its text. A decoded message frames again
// (flags only on event batches) and decodes to itself, event batches aside
// (the codec writes a number that is not finite as 0). No single allocation
// made while decoding is more than a small multiple of the frame: counts
// read from the peer never size a reservation on their own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include <sanitizer/allocator_interface.h>

#include "pollwick/remote_wire/messages.hpp"

namespace {

using namespace pollwick;

std::size_t largestAllocation = 0;

void noteAllocation(const volatile void*, std::size_t size) {
  if (size > largestAllocation) largestAllocation = size;
}
void noteFree(const volatile void*) {}

// The most one allocation may take while `frame` is decoded: a small
// multiple of the payload, or for a compressed event batch what it may
// unpack to (4 MiB) and the events that holds.
std::size_t allocationAllowed(const Frame& frame, bool events) {
  if (events && frame.flags.contains(FrameFlags::compressed)) return 4 * static_cast<std::size_t>(Frame::maxPayload);
  return 32 * frame.payload.size() + 256 * 1024;
}

template <class Message>
void check(const Frame& frame) {
  constexpr bool atClient = std::is_same_v<Message, ServerMessage>;
  const bool events = frame.rawType == rawValue(FrameType::events);
  largestAllocation = 0;
  try {
    const Message message = Message::decode(frame);
    if (largestAllocation > allocationAllowed(frame, events)) std::abort();
    if (message.frameType() != frame.type()) std::abort();
    const Frame again = message.frame();
    if (again.rawType != frame.rawType || (!events && !again.flags.isEmpty())) std::abort();
    const Message back = Message::decode(again);
    if (!events && (!(back == message) || hashValue(back) != hashValue(message))) std::abort();
  } catch (const MessageFailure& f) {
    if (f.error.message().empty() || f.error.message() != f.what()) std::abort();
  } catch (const WireFailure& f) {
    // Only the event codec throws these, and only the client reads batches.
    if (!atClient || !events || f.error.message() != f.what()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const Frame frame(data[1], FrameFlags(data[2]), Bytes(data + 3, data + size));
  if (data[0] % 2 == 0) {
    check<ClientMessage>(frame);
  } else {
    check<ServerMessage>(frame);
  }
  return 0;
}
