#pragma once

// Builders of pcap and pcapng bytes and of USB link-layer headers for the
// capture-file tests.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick::capture_builders {

// Appends integers in one byte order.
struct Writer {
  bool bigEndian = false;
  Bytes bytes;

  Writer& put(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
      bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return *this;
  }
  Writer& u8(std::uint64_t v) { return put(v, 1); }
  Writer& u16(std::uint64_t v) { return put(v, 2); }
  Writer& u32(std::uint64_t v) { return put(v, 4); }
  Writer& u64(std::uint64_t v) { return put(v, 8); }
  Writer& raw(ByteSpan data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  Writer& zeros(std::size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
};

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- pcap

constexpr std::uint32_t microsecondMagic = 0xA1B2C3D4;
constexpr std::uint32_t nanosecondMagic = 0xA1B23C4D;

inline Bytes pcapHeader(bool bigEndian, std::uint32_t magic, std::uint32_t linkType, std::uint16_t major = 2,
                        std::uint16_t minor = 4) {
  Writer w{bigEndian};
  w.u32(magic).u16(major).u16(minor).u32(0).u32(0).u32(65535).u32(linkType);
  return w.bytes;
}

inline Bytes pcapRecord(bool bigEndian, std::uint32_t seconds, std::uint32_t fraction, const Bytes& data,
                        std::int64_t wire = -1) {
  Writer w{bigEndian};
  w.u32(seconds).u32(fraction).u32(data.size()).u32(wire < 0 ? data.size() : static_cast<std::uint64_t>(wire));
  w.raw(data);
  return w.bytes;
}

// ---- pcapng

inline Bytes option(bool bigEndian, std::uint16_t code, const Bytes& value) {
  Writer w{bigEndian};
  w.u16(code).u16(value.size()).raw(value).zeros((4 - value.size() % 4) % 4);
  return w.bytes;
}

inline Bytes endOfOptions() { return Bytes(4, 0); }

// A block around `body`, padded to a multiple of 4.
inline Bytes block(bool bigEndian, std::uint32_t type, const Bytes& body) {
  const std::size_t padded = (body.size() + 3) / 4 * 4;
  Writer w{bigEndian};
  w.u32(type).u32(12 + padded).raw(body).zeros(padded - body.size()).u32(12 + padded);
  return w.bytes;
}

inline Bytes sectionHeader(bool bigEndian, const Bytes& options = {}, std::uint16_t major = 1,
                           std::uint16_t minor = 0) {
  Writer w{bigEndian};
  w.u32(0x1A2B3C4D).u16(major).u16(minor).u64(~std::uint64_t{0}).raw(options);
  return block(bigEndian, 0x0A0D0D0A, w.bytes);
}

inline Bytes interfaceDescription(bool bigEndian, std::uint16_t linkType, const Bytes& options = {},
                                  std::uint32_t snaplen = 0) {
  Writer w{bigEndian};
  w.u16(linkType).u16(0).u32(snaplen).raw(options);
  return block(bigEndian, 1, w.bytes);
}

inline Bytes enhancedPacket(bool bigEndian, std::uint32_t interface, std::uint64_t ticks, const Bytes& data,
                            std::int64_t wire = -1) {
  Writer w{bigEndian};
  w.u32(interface).u32(ticks >> 32).u32(ticks & 0xFFFFFFFF).u32(data.size());
  w.u32(wire < 0 ? data.size() : static_cast<std::uint64_t>(wire)).raw(data);
  return block(bigEndian, 6, w.bytes);
}

inline Bytes obsoletePacket(bool bigEndian, std::uint16_t interface, std::uint64_t ticks, const Bytes& data) {
  Writer w{bigEndian};
  w.u16(interface).u16(0).u32(ticks >> 32).u32(ticks & 0xFFFFFFFF).u32(data.size()).u32(data.size()).raw(data);
  return block(bigEndian, 2, w.bytes);
}

inline Bytes simplePacket(bool bigEndian, const Bytes& data, std::int64_t wire = -1) {
  Writer w{bigEndian};
  w.u32(wire < 0 ? data.size() : static_cast<std::uint64_t>(wire)).raw(data);
  return block(bigEndian, 3, w.bytes);
}

inline Bytes interfaceStatistics(bool bigEndian, std::uint32_t interface, std::uint64_t dropped) {
  Writer value{bigEndian};
  value.u64(dropped);
  Writer w{bigEndian};
  w.u32(interface).u32(0).u32(0).raw(option(bigEndian, 5, value.bytes)).raw(endOfOptions());
  return block(bigEndian, 5, w.bytes);
}

// ---- USB link-layer headers

struct USBPcapHeader {
  std::uint16_t headerLength = 27;
  std::uint64_t irp = 0;
  std::uint32_t status = 0;
  std::uint16_t function = 0x09;
  std::uint8_t info = 0;
  std::uint16_t bus = 1;
  std::uint16_t device = 5;
  std::uint8_t endpoint = 0x81;
  std::uint8_t transferType = 3;
  std::uint32_t dataLength = 0;
  int stage = -1;  // written at offset 27 when not negative

  Bytes bytes(const Bytes& payload = {}) const {
    Writer w;
    w.u16(headerLength).u64(irp).u32(status).u16(function).u8(info).u16(bus).u16(device).u8(endpoint);
    w.u8(transferType).u32(dataLength);
    if (stage >= 0) w.u8(static_cast<std::uint64_t>(stage));
    if (w.bytes.size() < headerLength) w.zeros(headerLength - w.bytes.size());
    w.raw(payload);
    return w.bytes;
  }
};

struct UsbmonHeader {
  bool bigEndian = false;
  bool memoryMapped = false;
  std::uint64_t urb = 0xFFFF880012345600;
  char event = 'S';
  std::uint8_t transferType = 3;
  std::uint8_t endpoint = 0x81;
  std::uint8_t device = 5;
  std::uint16_t bus = 2;
  std::uint8_t setupFlag = '-';
  std::uint8_t dataFlag = 0;
  std::int32_t status = 0;
  std::uint32_t length = 0;
  std::uint32_t captured = 0;
  Bytes setup = Bytes(8, 0);
  std::uint32_t descriptors = 0;

  Bytes bytes(const Bytes& payload = {}) const {
    Writer w{bigEndian};
    w.u64(urb).u8(static_cast<std::uint8_t>(event)).u8(transferType).u8(endpoint).u8(device).u16(bus);
    w.u8(setupFlag).u8(dataFlag).u64(1700000000).u32(0).u32(static_cast<std::uint32_t>(status));
    w.u32(length).u32(captured).raw(setup);
    if (memoryMapped) w.u32(0).u32(0).u32(0).u32(descriptors);
    w.raw(payload);
    return w.bytes;
  }
};

struct DarwinHeader {
  std::uint8_t headerLength = 32;
  std::uint8_t request = 0;
  std::uint32_t ioLength = 0;
  std::uint32_t status = 0;
  std::uint64_t io = 0x1234;
  std::uint32_t location = 0x01230000;
  std::uint8_t device = 7;
  std::uint8_t endpoint = 0x81;
  std::uint8_t endpointType = 2;

  Bytes bytes(const Bytes& payload = {}) const {
    Writer w;
    w.u16(0x0100).u8(headerLength).u8(request).u32(ioLength).u32(status).u32(0).u64(io).u32(location).u8(3);
    w.u8(device).u8(endpoint).u8(endpointType);
    if (w.bytes.size() < headerLength) w.zeros(headerLength - w.bytes.size());
    w.raw(payload);
    return w.bytes;
  }
};

// ---- whole captures

// One packet of a capture: its time in microseconds and interface.
struct TimedPacket {
  std::uint64_t microseconds = 0;
  Bytes bytes;
  std::uint32_t interface = 0;
};

// A little-endian pcapng file with `interfaces` descriptions of `linkType`
// (microsecond time stamps) and the packets as enhanced packet blocks.
inline Bytes captureOf(const std::vector<TimedPacket>& packets, std::uint16_t linkType = 249, int interfaces = 1) {
  Bytes file = sectionHeader(false);
  for (int i = 0; i < interfaces; ++i) {
    const Bytes description = interfaceDescription(false, linkType);
    file.insert(file.end(), description.begin(), description.end());
  }
  for (const TimedPacket& p : packets) {
    const Bytes block = enhancedPacket(false, p.interface, p.microseconds, p.bytes);
    file.insert(file.end(), block.begin(), block.end());
  }
  return file;
}

// USBPcap submit and completion packets of a bulk (or other non-control)
// transfer on device 5 of bus 1.
inline Bytes usbPcapSubmit(std::uint64_t irp, std::uint8_t endpoint, const Bytes& data = {},
                           std::uint8_t transferType = 3) {
  USBPcapHeader h;
  h.irp = irp;
  h.endpoint = endpoint;
  h.transferType = transferType;
  h.dataLength = static_cast<std::uint32_t>(data.size());
  return h.bytes(data);
}

inline Bytes usbPcapCompletion(std::uint64_t irp, std::uint8_t endpoint, const Bytes& data = {},
                               std::uint32_t status = 0, std::uint8_t transferType = 3) {
  USBPcapHeader h;
  h.irp = irp;
  h.endpoint = endpoint;
  h.transferType = transferType;
  h.info = 1;
  h.status = status;
  h.dataLength = static_cast<std::uint32_t>(data.size());
  return h.bytes(data);
}

// A USBPcap control packet of `stage` carrying `data` (the setup bytes for
// stage 0).
inline Bytes usbPcapControl(std::uint64_t irp, int stage, bool completion, const Bytes& data = {},
                            std::uint8_t endpoint = 0x00, std::uint32_t status = 0) {
  USBPcapHeader h;
  h.headerLength = 28;
  h.irp = irp;
  h.endpoint = endpoint;
  h.transferType = 2;
  h.function = 0x08;
  h.info = completion ? 1 : 0;
  h.status = status;
  h.stage = stage;
  h.dataLength = static_cast<std::uint32_t>(data.size());
  return h.bytes(data);
}

}  // namespace pollwick::capture_builders
