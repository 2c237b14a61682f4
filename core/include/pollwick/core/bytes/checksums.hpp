#pragma once

#include <cstdint>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick::Checksums {

// CRC-32/ISO-HDLC (zlib, Ethernet): reflected polynomial 0xEDB88320, initial
// value and final XOR 0xFFFFFFFF. "123456789" gives 0xCBF43926.
std::uint32_t crc32(ByteSpan bytes);
// CRC-16/USB: reflected polynomial 0xA001, initial value and final XOR
// 0xFFFF. "123456789" gives 0xB4C8.
std::uint16_t crc16(ByteSpan bytes);
// The sum of all bytes modulo 256. "123456789" gives 0xDD.
std::uint8_t sum8(ByteSpan bytes);

}  // namespace pollwick::Checksums
