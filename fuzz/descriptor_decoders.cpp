// The descriptor decoders of usb_decoding on hostile bytes: every decoder is
// run at offset 0 (with the available length the walker would give: bLength,
// or the bytes left when fewer) and at a chosen offset with a chosen
// available length that stays inside the buffer. For each result:
// - the descriptor is where it was asked to be and lies inside the buffer;
// - every field starts at or after the descriptor; a field with a raw value
//   lies inside the buffer and its raw value is the little-endian value of
//   its bytes; a non-numeric field that shows its bytes lies inside the
//   buffer. A field in the missing form (no raw value, display "Missing") is
//   listed at its offset and size and may reach past the end of the buffer by
//   design: only its offset is checked;
// - every issue has a non-negative length and lies inside the buffer;
// - the JSON form (of one decoder's run at offset 0) reads back equal and
//   writes as valid UTF-8 text.
// A third run claims more bytes than the buffer holds and must simply not
// crash or read outside the buffer.
// The closing checks of an interface and a configuration run over decoded
// descriptors nested at the chosen offset: their issues lie inside the
// buffer too. The DFU records are read from the buffer's bytes.
//
// Input: bytes 0 and 1 seed the offset, byte 2 the length; the rest is the
// buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/usb_decoding/bos_descriptors.hpp"
#include "pollwick/usb_decoding/cdc.hpp"
#include "pollwick/usb_decoding/configuration_descriptors.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_decoding/device_descriptors.hpp"
#include "pollwick/usb_decoding/dfu.hpp"
#include "pollwick/usb_decoding/other_descriptors.hpp"

namespace {

using pollwick::ByteReader;
using pollwick::ParsedDescriptor;
using Decoder = std::function<ParsedDescriptor(const ByteReader&, std::int64_t, std::int64_t)>;

void check(bool condition) {
  if (!condition) std::abort();
}

bool inside(std::int64_t offset, std::int64_t length, std::int64_t size) {
  return offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
}

void checkDescriptor(const ParsedDescriptor& d, const ByteReader& reader, std::int64_t offset, std::int64_t length,
                     bool strict, bool viaJSON) {
  const std::int64_t size = reader.count();
  check(d.offset == offset && d.length == length);
  check(d.children.empty());
  if (strict) check(inside(d.offset, d.length, size));
  for (const auto& f : d.fields) {
    check(f.offset >= d.offset && f.size >= 0);
    if (f.rawValue) {
      check(f.size >= 1 && f.size <= 8 && inside(f.offset, f.size, size));
      check(reader.unsignedLE(f.offset, f.size) == f.rawValue);
      check(f.display != "Missing");
    } else if (f.isMissing()) {
      check(f.display == "Missing" && f.meaning == "Not present in the data." && f.bits.empty());
    } else if (strict && f.display != "Missing") {
      check(inside(f.offset, f.size, size));
    }
  }
  for (const auto& issue : d.issues) {
    check(issue.length >= 0 && issue.offset >= 0);
    if (strict) check(inside(issue.offset, issue.length, size));
    check(!issue.message.empty() && !issue.reference.empty());
  }
  if (!viaJSON) return;
  const nlohmann::json encoded = d.toJSON();
  check(ParsedDescriptor::fromJSON(pollwick::json::In(encoded)) == d);
  (void)pollwick::json::write(encoded, {.pretty = false});  // throws on text that isn't UTF-8
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::vector<std::uint8_t> buffer(data + 3, data + size);
  const ByteReader reader(buffer);
  const std::int64_t count = reader.count();

  using namespace pollwick::DescriptorParser;
  const std::vector<Decoder> decoders{
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeDevice(r, o, n); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeDeviceQualifier(r, o, n); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeString(r, o, n, true); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeString(r, o, n, false); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeCDCFunctional(r, o, n); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) {
        return decodeConfiguration(r, o, n, false, std::nullopt);
      },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeConfiguration(r, o, n, true, true); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeConfiguration(r, o, n, false, false); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeInterface(r, o, n); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeInterfaceAssociation(r, o, n); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeEndpoint(r, o, n); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeAudioEndpoint(r, o, n); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeBOS(r, o, n); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeDeviceCapability(r, o, n); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeSuperSpeedCompanion(r, o, n); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeSuperSpeedPlusIsochCompanion(r, o, n); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeClassSpecific(r, o, n, false); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeClassSpecific(r, o, n, true); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeUnknown(r, o, n); },
      [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeDFUFunctional(r, o, n); },
  };

  // Offset 0 with the walker's length.
  const std::int64_t atStart = count == 0 ? 0 : std::min<std::int64_t>(buffer[0], count);
  // A chosen offset and a length that fits.
  const std::int64_t offset = count == 0 ? 0 : (data[0] | (data[1] << 8)) % (count + 1);
  const std::int64_t length = data[2] % (count - offset + 1);
  // A length that claims more than the buffer holds.
  const std::int64_t beyond = count - offset + 1 + data[2];

  // The JSON round trip is slow under instrumentation: one decoder per input.
  const std::size_t viaJSON = data[0] % decoders.size();
  for (std::size_t i = 0; i < decoders.size(); ++i) {
    const Decoder& decode = decoders[i];
    checkDescriptor(decode(reader, 0, atStart), reader, 0, atStart, true, i == viaJSON);
    checkDescriptor(decode(reader, offset, length), reader, offset, length, true, false);
    checkDescriptor(decode(reader, offset, beyond), reader, offset, beyond, false, false);
  }

  // A configuration at offset 0 holding an interface at the chosen offset,
  // which holds an endpoint after it; the closing checks add their issues.
  ParsedDescriptor configuration = decodeConfiguration(reader, 0, atStart, false, std::nullopt);
  ParsedDescriptor interface = decodeInterface(reader, offset, length);
  const std::int64_t next = offset + length;
  interface.children.push_back(decodeEndpoint(reader, next, count - next));
  closeInterface(interface);
  configuration.children.push_back(interface);
  closeConfiguration(configuration);
  for (const auto& d : {configuration, interface}) {
    for (const auto& issue : d.issues) check(!issue.message.empty() && inside(issue.offset, issue.length, count));
  }

  if (const auto status = pollwick::DFU::Status::fromBytes(buffer)) {
    const nlohmann::json encoded = status->toJSON();
    check(pollwick::DFU::Status::fromJSON(pollwick::json::In(encoded)) == *status);
    check(!status->summary().empty());
  }
  if (const auto dfu = pollwick::DFU::FunctionalDescriptor::fromBytes(buffer)) {
    const nlohmann::json encoded = dfu->toJSON();
    check(pollwick::DFU::FunctionalDescriptor::fromJSON(pollwick::json::In(encoded)) == *dfu);
  }
  return 0;
}
