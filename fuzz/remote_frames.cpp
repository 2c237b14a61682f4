// Cuts arbitrary bytes into Remote Lab frames with the limits a connection
// uses before and after the handshake (65,536 bytes and 4 MiB), fed whole and
// one byte at a time. Both ways must give the same frames and the same end;
// the only failure is a FrameError, and no frame is over the limit. The
// frames taken, encoded again, are the bytes they came from. Memory follows
// the bytes received, never a declared length: a 6-byte header declaring
// 4 MiB reserves nothing. The same bytes as a peer's first, gathered as a
// ClientHello whole and a byte at a time: the same end and the same bytes
// for TLS, each byte looked at once, a whole hello one record of the
// length its header names.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "pollwick/remote_wire/client_hello_gatherer.hpp"
#include "pollwick/remote_wire/frame.hpp"
#include "thread_allocations.hpp"

namespace {

using namespace pollwick;

struct Outcome {
  std::vector<Frame> frames;
  std::optional<FrameError> error;
  std::int64_t buffered = 0;
};

// Appends `bytes` in pieces of `piece` bytes, taking every frame after each.
Outcome decode(pollwick::ByteSpan bytes, std::int64_t limit, std::size_t piece) {
  const std::ptrdiff_t before = pollwick::fuzzing::allocationMark();
  // The buffer and the payloads (each at most the input, the buffer up to
  // twice it while growing), and the list of frames taken (a zero-length
  // frame is 6 bytes of input and a Frame of its own, the list up to twice
  // its size while growing).
  const std::size_t allowed = 4 * bytes.size() + 2 * (bytes.size() / Frame::headerSize + 1) * sizeof(Frame) + 4096;
  Outcome out;
  FrameDecoder decoder(limit);
  for (std::size_t at = 0; at < bytes.size() && !out.error; at += piece) {
    decoder.append(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    try {
      while (auto frame = decoder.next()) {
        if (static_cast<std::int64_t>(frame->payload.size()) > limit) std::abort();
        out.frames.push_back(std::move(*frame));
      }
    } catch (const FrameFailure& f) {
      out.error = f.error;
      // The decoder is left as it was: the same error again.
      try {
        (void)decoder.next();
        std::abort();
      } catch (const FrameFailure& again) {
        if (!(again.error == f.error)) std::abort();
      }
    }
    if (pollwick::fuzzing::heldSince(before) > allowed) std::abort();
  }
  out.buffered = decoder.bufferedCount();
  return out;
}

struct Gathered {
  ClientHelloGatherer::State state;
  Bytes bytes;  // for TLS, with what was not read
};

Gathered gather(pollwick::ByteSpan bytes, std::size_t piece) {
  ClientHelloGatherer gatherer;
  std::size_t at = 0;
  while (gatherer.state() == ClientHelloGatherer::State::gathering && at < bytes.size()) {
    const auto room = gatherer.room(bytes.size() - at);
    const std::size_t n = std::min({room.size(), piece, bytes.size() - at});
    std::copy_n(bytes.data() + at, n, room.data());
    gatherer.took(n);
    at += n;
    if (gatherer.bytesLookedAt() > at) std::abort();
  }
  Gathered out{gatherer.state(), {}};
  if (out.state == ClientHelloGatherer::State::whole || out.state == ClientHelloGatherer::State::notAHello) {
    out.bytes = gatherer.take();
  }
  out.bytes.insert(out.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  if (out.state == ClientHelloGatherer::State::whole) {
    const Bytes& b = out.bytes;
    const std::size_t length = std::size_t{b[3]} << 8 | b[4];
    if (b.size() < 9 || b[0] != 22 || b[5] != 1 || length > ClientHelloGatherer::maxRecordLength ||
        length != 4 + (std::size_t{b[6]} << 16 | std::size_t{b[7]} << 8 | b[8])) {
      std::abort();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan bytes(data, size);
  for (const std::int64_t limit : {std::int64_t{65'536}, Frame::maxPayload}) {
    const Outcome whole = decode(bytes, limit, size == 0 ? 1 : size);
    const Outcome byByte = decode(bytes, limit, 1);
    if (!(whole.frames == byByte.frames) || !(whole.error == byByte.error)) std::abort();

    std::vector<std::uint8_t> again;
    for (const Frame& frame : whole.frames) {
      const Bytes encoded = frame.encoded();
      again.insert(again.end(), encoded.begin(), encoded.end());
    }
    if (again.size() > size || !std::equal(again.begin(), again.end(), data)) std::abort();
    // Without an error every byte is taken or still buffered.
    if (!whole.error && static_cast<std::int64_t>(again.size()) + whole.buffered != static_cast<std::int64_t>(size)) {
      std::abort();
    }
  }
  const Gathered whole = gather(bytes, size == 0 ? 1 : size);
  const Gathered byByte = gather(bytes, 1);
  if (whole.state != byByte.state) std::abort();
  if (whole.state != ClientHelloGatherer::State::tooLong && whole.bytes != byByte.bytes) std::abort();
  return 0;
}
