// Captured class and vendor traffic made from arbitrary bytes, offered to
// the class decoders, summarised as a DFU session and rebuilt as a serial
// stream with its renderings. Nothing may crash; every decoding belongs to
// its transfer, starts with the five setup rows when the transfer has a
// setup packet, keeps its data rows inside the captured bytes and holds
// valid UTF-8; the session and the stream keep their bounds and sums.
//
// Input: an options byte (bit 0 CDC assumed, bit 1 DFU assumed, bits 2-4
// the device's identity, bits 5-7 the FTDI packet size), a length byte and
// that many bytes of a configuration descriptor, then records of a flag
// byte (bits 0-1 control, bulk, interrupt or unknown type; bit 2 withheld;
// bit 3 unavailable; bit 4 stalled; bit 5 no actual length; bit 6 no
// endpoint), an endpoint byte, 8 setup bytes for a control transfer, a
// length byte and that many payload bytes (fewer at the end of the input).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/utf8.hpp"
#include "pollwick/discovery_decoders/class_decoders.hpp"
#include "pollwick/discovery_decoders/dfu_session.hpp"
#include "pollwick/discovery_decoders/serial_stream.hpp"

namespace {

using namespace pollwick;

void check(bool condition) {
  if (!condition) std::abort();
}

void checkDecoding(const ClassDecoding& d, const TransferEvent& e) {
  check(d.eventID == e.id);
  check(isValidUTF8(d.title) && isValidUTF8(d.summary) && isValidUTF8(d.reference) && isValidUTF8(d.basis.text()));
  for (const auto& issue : d.issues) check(isValidUTF8(issue));
  if (e.setup) {
    check(d.fields.size() >= 5);
    check(d.fields[0].id() == "setup:0:bmRequestType" && d.fields[4].id() == "setup:6:wLength");
  }
  const CapturedPayload* captured = e.payload.capturedPayload();
  for (const auto& f : d.fields) {
    check(isValidUTF8(f.name) && isValidUTF8(f.value) && isValidUTF8(f.meaning));
    check(f.range.lowerBound >= 0 && f.range.lowerBound < f.range.upperBound);
    if (f.location == ClassDecoding::Location::payload) {
      check(captured != nullptr && f.range.upperBound <= static_cast<std::int64_t>(captured->bytes.size()));
    } else {
      check(f.range.upperBound <= 8);
    }
  }
}

DeviceIdentity identityFor(int choice) {
  constexpr std::uint16_t ids[][2] = {{0x0403, 0x6001}, {0x10C4, 0xEA60}, {0x067B, 0x2303},
                                      {0x1A86, 0x7523}, {0x1A86, 0x55D4}, {0x1234, 0x5678}};
  DeviceIdentity identity;
  identity.vendorID = ids[choice % 6][0];
  identity.productID = ids[choice % 6][1];
  return identity;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  const std::size_t configurationLength = std::min<std::size_t>(data[1], size - 2);
  std::size_t at = 2;

  CapturedDeviceInfo device;
  device.deviceKey = "1:7";
  device.configurationDescriptor = Bytes(data + at, data + at + configurationLength);
  device.interfaces = CaptureDeviceContext::interfaces(*device.configurationDescriptor, {});
  at += configurationLength;
  const int identityChoice = (options >> 2) & 0x07;
  const std::optional<DeviceIdentity> identity =
      identityChoice == 0 ? std::nullopt : std::optional<DeviceIdentity>(identityFor(identityChoice - 1));
  DecodingAssumptions assumptions;
  assumptions.classRequestsAsCDC = (options & 0x01) != 0;
  assumptions.classRequestsAsDFU = (options & 0x02) != 0;

  constexpr TransferType types[] = {TransferType::control, TransferType::bulk, TransferType::interrupt};
  std::vector<TransferEvent> events;
  while (size - at >= 3) {
    const std::uint8_t flags = data[at];
    TransferEvent e;
    e.id = events.size() + 1;
    e.timestamp = 0.001 * static_cast<double>(events.size());
    e.deviceKey = events.size() % 7 == 6 ? "1:8" : "1:7";
    const int kind = flags & 0x03;
    if (kind < 3) e.transferType = types[kind];
    if ((flags & 0x40) == 0) e.endpointAddress = data[at + 1];
    e.direction = (data[at + 1] & 0x80) != 0 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
    at += 2;
    if (kind == 0) {
      if (size - at < 9) break;
      e.setup = SetupPacket::fromBytes(ByteSpan(data + at, 8));
      e.direction = e.setup->direction();
      at += 8;
    }
    const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
    ++at;
    Bytes payload(data + at, data + at + length);
    at += length;
    if ((flags & 0x20) == 0) e.actualLength = static_cast<std::int64_t>(length);
    if ((flags & 0x10) != 0) e.status = CompletionStatus::stall;
    if ((flags & 0x04) != 0) {
      e.payload = PayloadState::withheld("withheld");
    } else if ((flags & 0x08) != 0) {
      e.payload = PayloadState::unavailable();
    } else {
      e.payload = PayloadState::captured(std::move(payload), static_cast<std::int64_t>(length) + (flags >> 7));
    }
    const std::vector<ClassDecoding> decodings =
        ClassDecoders::decode(e, &device, identity ? &*identity : nullptr, assumptions);
    check(decodings.size() <= 2);
    for (const ClassDecoding& d : decodings) checkDecoding(d, e);
    events.push_back(std::move(e));
  }

  const DFUSession session = DFUSession::build(events, "1:7", &device, assumptions);
  check(session.records.size() <= events.size());
  check(session.isEmpty() == session.interfaces.empty());
  check(session.downloadBytes >= 0 && session.uploadBytes >= 0);
  for (const std::string& line : session.reportLines()) check(isValidUTF8(line));

  SerialStreamOptions streamOptions;
  streamOptions.deviceKey = "1:7";
  const SerialStreamBuilder::Endpoints endpoints = SerialStreamBuilder::defaultEndpoints(&device);
  streamOptions.outEndpoint = endpoints.out.value_or(0x02);
  streamOptions.inEndpoint = endpoints.in.value_or(0x81);
  const int packet = options >> 5;
  if (packet != 0) streamOptions.ftdiPacketSize = packet * 8 - 6;
  streamOptions.assumptions = assumptions;
  streamOptions.maxDataBytes = 4096;
  streamOptions.maxEntries = 64;
  const SerialStream stream =
      SerialStreamBuilder::build(events, &device, identity ? &*identity : nullptr, streamOptions);
  check(static_cast<std::int64_t>(stream.entries.size()) <= streamOptions.maxEntries);
  check(stream.notes.size() <= 51);
  std::int64_t in = 0;
  std::int64_t out = 0;
  for (std::size_t i = 0; i < stream.entries.size(); ++i) {
    check(stream.entries[i].id == static_cast<std::int64_t>(i));
    if (const auto* d = std::get_if<SerialStreamEntry::Data>(&stream.entries[i].kind)) {
      check(!d->bytes.empty());
      (d->direction == TransferDirection::deviceToHost ? in : out) += static_cast<std::int64_t>(d->bytes.size());
    }
  }
  check(in == stream.bytesIn && out == stream.bytesOut);
  for (const auto rendering : SerialStreamBuilder::allRenderings()) {
    check(isValidUTF8(SerialStreamBuilder::render(stream, rendering)));
  }
  check(isValidUTF8(SerialStreamBuilder::csv(stream)));
  (void)SerialStreamBuilder::bulkEndpoints(events, "1:7");
  return 0;
}
