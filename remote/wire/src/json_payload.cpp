#include "pollwick/remote_wire/json_payload.hpp"

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/base64.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {

std::string MessageError::message() const {
  switch (kind) {
    case Kind::unknownType: return fmt::format("Unknown message type 0x{:02X}.", typeByte);
    case Kind::unexpected: return fmt::format("Message {} isn't allowed in this direction.", name(frameType));
    case Kind::malformed: return "Malformed message: " + detail;
  }
  return {};
}

std::size_t hashValue(const MessageError& error) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(error.kind));
  h.add(error.typeByte);
  h.add(static_cast<std::uint64_t>(error.frameType));
  h.addText(error.detail);
  return h.value();
}

namespace remote_json {

Bytes writePayload(const void* record, WriteRecord write) {
  // The text goes straight into the payload; past the cap only its length
  // is counted, for the error.
  Bytes out;
  std::size_t length = 0;
  constexpr auto cap = static_cast<std::size_t>(maxJSONPayload);
  json::TextWriter writer(
      [&](std::string_view piece) {
        length += piece.size();
        if (length <= cap) out.insert(out.end(), piece.begin(), piece.end());
      },
      {.pretty = false});
  write(record, writer);
  writer.finish();
  if (length > cap) fail(FrameError::tooLarge(static_cast<std::int64_t>(length)));
  return out;
}

void readPayload(ByteSpan payload, void* context, ReadRecord read) {
  try {
    const json::Tree tree =
        json::parseTree(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    read(context, json::In(tree));
  } catch (const json::JSONFailure&) {
    fail(MessageError::malformed(std::string(malformedJSONDetail)));
  }
}

void writeBase64(json::Writer& writer, ByteSpan bytes) { writer.string(Base64::encode(bytes)); }

}  // namespace remote_json

}  // namespace pollwick
