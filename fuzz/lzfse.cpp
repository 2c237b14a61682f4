// Decodes arbitrary bytes as an LZFSE stream with a limit taken from the
// first two bytes (0 to 65,535, times 16). The decoder never writes past the
// limit (ASan watches the output buffer), a refusal gives no bytes, and the
// result does not depend on how much room is left above what it needed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pollwick/remote_lzfse/lzfse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pollwick;
  if (size < 2) return 0;
  const std::size_t limit = (std::size_t{data[0]} | std::size_t{data[1]} << 8) * 16;
  const ByteSpan stream(data + 2, size - 2);
  const lzfse::DecodeResult result = lzfse::decode(stream, limit);
  switch (result.status) {
    case lzfse::DecodeStatus::ok: {
      if (result.bytes.size() > limit) std::abort();
      const lzfse::DecodeResult exact = lzfse::decode(stream, result.bytes.size());
      if (exact.status != lzfse::DecodeStatus::ok || exact.bytes != result.bytes) std::abort();
      break;
    }
    case lzfse::DecodeStatus::malformed:
    case lzfse::DecodeStatus::outputLimit:
      if (!result.bytes.empty()) std::abort();
      break;
  }
  return 0;
}
