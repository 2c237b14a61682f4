// Captured control transfers made from arbitrary bytes: the breakdown of
// each setup packet, and the device information read out of them as if they
// were a capture's enumeration traffic. Nothing may crash; every breakdown
// has its eight rows, every taken descriptor is a prefix of a captured
// answer, every string is valid UTF-8 and every interface lookup answers
// with a member of the list.
//
// Input: records of a flag byte (bits 0-1 the device, bits 2-4 the status,
// bit 5 a withheld payload, bit 6 no actual length), 8 setup bytes, a length
// byte and that many payload bytes (fewer at the end of the input).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/utf8.hpp"
#include "pollwick/discovery_decoders/captured_device_info.hpp"
#include "pollwick/discovery_decoders/control_transfer_decoding.hpp"

namespace {

using namespace pollwick;

void check(bool condition) {
  if (!condition) std::abort();
}

void checkDecoding(const TransferEvent& e) {
  const ControlTransferDecoding d =
      ControlTransferDecoding::decode(*e.setup, e.actualLength.optionalValue(), e.setup->bRequest);
  check(d.fields.size() == 8);
  check(d.setup == *e.setup);
  for (const auto& f : d.fields) check(isValidUTF8(f.name) && isValidUTF8(f.raw) && isValidUTF8(f.meaning));
  check(hashValue(d) == hashValue(ControlTransferDecoding(d)));
}

bool isPrefixOfSomeAnswer(const Bytes& bytes, const std::vector<TransferEvent>& events) {
  return std::any_of(events.begin(), events.end(), [&](const TransferEvent& e) {
    const CapturedPayload* p = e.payload.capturedPayload();
    return p != nullptr && p->bytes.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), p->bytes.begin());
  });
}

void checkDevice(const CapturedDeviceInfo& info, const std::vector<TransferEvent>& events) {
  if (info.deviceDescriptor) {
    check(info.deviceDescriptor->size() == 18);
    check(isPrefixOfSomeAnswer(*info.deviceDescriptor, events));
  }
  if (info.configurationDescriptor) check(isPrefixOfSomeAnswer(*info.configurationDescriptor, events));
  for (const auto& [index, text] : info.strings) {
    check(index != 0);
    check(isValidUTF8(text));
  }
  check(info.hasDescriptors() == !info.sourceEventIDs.empty());
  (void)info.identity();
  for (const auto& i : info.interfaces) {
    const CapturedDeviceInfo::Interface* found = info.interface(i.number);
    check(found != nullptr && found->number == i.number && found->alternateSetting <= i.alternateSetting);
    for (const auto& endpoint : i.endpoints) {
      const CapturedDeviceInfo::Interface* holder = info.interfaceContainingEndpoint(endpoint.address);
      check(holder != nullptr && holder->alternateSetting <= i.alternateSetting);
      check(!endpoint.maxPacketSize || (*endpoint.maxPacketSize >= 0 && *endpoint.maxPacketSize <= 0x7FF));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr CompletionStatus statuses[] = {CompletionStatus::success, CompletionStatus::timeout,
                                           CompletionStatus::stall,   CompletionStatus::cancelled,
                                           CompletionStatus::overrun, CompletionStatus::error,
                                           CompletionStatus::pending};
  std::vector<TransferEvent> events;
  std::size_t at = 0;
  while (size - at >= 10) {
    const std::uint8_t flags = data[at];
    TransferEvent e;
    e.id = events.size() + 1;
    e.deviceKey = std::string("1:") + std::to_string(flags & 0x03);
    e.deviceLabel = e.deviceKey;
    e.setup = SetupPacket::fromBytes(ByteSpan(data + at + 1, 8));
    e.direction = e.setup->direction();
    const std::size_t length = std::min<std::size_t>(data[at + 9], size - at - 10);
    at += 10;
    Bytes payload(data + at, data + at + length);
    at += length;
    const int status = (flags >> 2) & 0x07;
    if (status < 7) e.status = statuses[status];
    if ((flags & 0x40) == 0) e.actualLength = static_cast<std::int64_t>(length);
    if ((flags & 0x20) != 0) {
      e.payload = PayloadState::withheld("withheld");
    } else {
      e.payload = PayloadState::captured(std::move(payload), static_cast<std::int64_t>(length));
    }
    checkDecoding(e);
    events.push_back(std::move(e));
  }

  const auto devices = CaptureDeviceContext::devices(events);
  for (const auto& [key, info] : devices) {
    check(key == info.deviceKey);
    checkDevice(info, events);
  }
  // The whole input as one configuration descriptor.
  CapturedDeviceInfo whole;
  whole.interfaces = CaptureDeviceContext::interfaces(ByteSpan(data, size), {{1, "one"}});
  checkDevice(whole, {});
  return 0;
}
