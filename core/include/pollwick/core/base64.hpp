#pragma once

// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4),
// without line breaks. The decoder is strict, as text from files and peers
// must be: no white space, no missing or misplaced padding, and no stray bits
// after the last byte, so every byte run has exactly one text.

#include <cstddef>
#include <string>
#include <string_view>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/failure.hpp"

namespace pollwick::Base64 {

// Text that is not canonical Base64.
struct Base64Error {
  enum class Kind {
    badCharacter,    // a character outside the alphabet and "="
    badLength,       // a length that is not a multiple of 4
    badPadding,      // "=" anywhere but the last one or two places
    nonZeroBits,     // the character before the padding carries bits beyond the data
  };
  Kind kind = Kind::badCharacter;
  std::size_t offset = 0;  // where the fault stands (badLength: the text's length)

  // "the character at offset 4 is outside the Base64 alphabet": what is wrong,
  // without a capital or full stop, to stand inside other messages.
  std::string reason() const;
  // "The text isn't valid Base64: " and the reason, with a full stop.
  std::string message() const;
  bool operator==(const Base64Error&) const = default;
};

using Base64Failure = Failure<Base64Error>;

// The Base64 text of `data`, padded with "=".
std::string encode(ByteSpan data);

// The bytes of canonical Base64 text; the empty text gives no bytes. Throws
// Base64Failure for anything else, naming the first fault in this order: a
// character outside the alphabet, the length, the padding, stray bits.
Bytes decode(std::string_view text);

}  // namespace pollwick::Base64

namespace pollwick::json {
class In;
// Bytes written as Base64 text; text that is not canonical Base64 fails with
// dataCorrupted naming the fault.
Bytes readBase64(const In& in);
}  // namespace pollwick::json
