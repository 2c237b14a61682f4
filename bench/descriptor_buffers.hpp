#pragma once

// Descriptor buffers the benchmarks share, so that the figures of two
// benchmark programs describe the same bytes: a 64 KiB HID report
// descriptor of keyboard, mouse, consumer and vendor collections repeated,
// and a 4 KiB configuration set.

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/bytes/hex.hpp"

namespace pollwick::bench_buffers {

inline Bytes hex(const char* text) { return *Hex::parse(text); }

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// One block of items as real devices write them: a boot keyboard, a wheel
// mouse with nested collections, a consumer control with 16-bit usages and a
// vendor collection with report IDs, feature items and an extended usage.
inline Bytes reportBlock() {
  Bytes block = hex(
      "05 01 09 06 A1 01 85 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01 95 05 75 01 05 08 "
      "19 01 29 05 91 02 95 01 75 03 91 01 95 06 75 08 15 00 26 FF 00 05 07 19 00 2A FF 00 81 00 C0");
  append(block, hex("05 01 09 02 A1 01 85 02 09 01 A1 00 05 09 19 01 29 05 15 00 25 01 95 05 75 01 81 02 95 01 75 03 "
                    "81 01 05 01 09 30 09 31 16 01 80 26 FF 7F 75 10 95 02 81 06 09 38 15 81 25 7F 75 08 95 01 81 06 "
                    "C0 C0"));
  append(block, hex("05 0C 09 01 A1 01 85 03 15 00 26 FF 03 19 00 2A FF 03 75 10 95 01 81 00 09 E9 09 EA 09 E2 09 CD "
                    "15 00 25 01 75 01 95 04 81 02 95 04 81 01 C0"));
  append(block, hex("06 00 FF 09 01 A1 01 85 04 09 02 15 00 26 FF 00 75 08 95 3F B1 02 85 05 0B 03 00 00 FF 95 3F 91 "
                    "02 A4 55 0E 65 11 35 00 47 FF FF 00 00 B4 C0"));
  return block;
}

inline const Bytes& reportDescriptor() {
  static const Bytes bytes = [] {
    const Bytes block = reportBlock();
    Bytes out;
    while (out.size() + block.size() <= 64 * 1024) append(out, block);
    return out;
  }();
  return bytes;
}

// A configuration set of about 4 KiB: each function is an association, a
// HID interface with its HID descriptor and two endpoints, a CDC control
// interface with its functional descriptors and endpoint, a data interface
// with two endpoints, and a vendor interface with a class-specific
// descriptor.
inline const Bytes& configurationSet() {
  static const Bytes bytes = [] {
    Bytes body;
    std::uint8_t interface = 0;
    std::uint8_t endpoint = 1;
    while (body.size() < 4096 - 9 - 151) {
      const auto i = interface;
      const auto e = endpoint;
      append(body, {0x08, 0x0B, static_cast<std::uint8_t>(i + 1), 0x02, 0x02, 0x02, 0x01, 0x00});
      append(body, {0x09, 0x04, i, 0x00, 0x02, 0x03, 0x01, 0x01, 0x00});
      append(body, hex("09 21 11 01 00 01 22 3F 00"));
      append(body, {0x07, 0x05, static_cast<std::uint8_t>(0x80 | e), 0x03, 0x08, 0x00, 0x0A});
      append(body, {0x07, 0x05, e, 0x03, 0x08, 0x00, 0x0A});
      append(body, {0x09, 0x04, static_cast<std::uint8_t>(i + 1), 0x00, 0x01, 0x02, 0x02, 0x01, 0x00});
      append(body, hex("05 24 00 10 01 05 24 01 00 02 04 24 02 02"));
      append(body, {0x05, 0x24, 0x06, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 2)});
      append(body, {0x07, 0x05, static_cast<std::uint8_t>(0x81 + e), 0x03, 0x10, 0x00, 0x10});
      append(body, {0x09, 0x04, static_cast<std::uint8_t>(i + 2), 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00});
      append(body, {0x07, 0x05, static_cast<std::uint8_t>(0x82 + e), 0x02, 0x40, 0x00, 0x00});
      append(body, {0x07, 0x05, static_cast<std::uint8_t>(2 + e), 0x02, 0x40, 0x00, 0x00});
      append(body, {0x09, 0x04, static_cast<std::uint8_t>(i + 3), 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00});
      append(body, hex("06 24 01 02 03 04"));
      interface = static_cast<std::uint8_t>(interface + 4);
      endpoint = static_cast<std::uint8_t>(endpoint + 3);
    }
    const auto total = static_cast<std::uint16_t>(body.size() + 9);
    Bytes out{0x09, 0x02, static_cast<std::uint8_t>(total & 0xFF), static_cast<std::uint8_t>(total >> 8), interface,
              0x01, 0x00, 0x80, 0x32};
    append(out, body);
    return out;
  }();
  return bytes;
}

}  // namespace pollwick::bench_buffers
