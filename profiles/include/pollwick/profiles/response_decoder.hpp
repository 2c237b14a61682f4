#pragma once

// Turns the payload of one kind of device transfer into named, readable
// fields. Matching tests a transfer's metadata and leading bytes; decoding is
// a pure function of the payload bytes. Neither fails.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/command_vocabulary.hpp"

namespace pollwick {

struct ResponseDecoder {
  // One decoded field as shown.
  struct Decoded {
    std::string name;
    std::string raw;      // the field's bytes as "%02X" joined by spaces; empty when missing
    std::string display;  // the value as shown; "Missing" when the field lies outside the payload

    friend bool operator==(const Decoded&, const Decoded&) = default;
  };

  // One field of the payload.
  struct Field {
    enum class Encoding { uintLE, uintBE, int8, bits, ascii, hex };

    static constexpr std::string_view missingText = "Missing";

    std::string name;
    std::int64_t offset = 0;  // index of the first byte
    std::int64_t size = 1;    // a size below 1 counts as 1
    Encoding encoding = Encoding::uintLE;
    std::int64_t bit = 0;       // bits: the lowest bit taken (0: least significant)
    std::int64_t bitWidth = 1;  // bits: the number of bits, clamped to 1 to 8
    std::map<std::string, std::string> values;  // decimal text of a value to its name
    std::string unit;                           // written after a number; empty: none

    // The field read from `payload`; its missing value ("Missing", raw empty)
    // when it does not lie inside the payload or asks for a negative bit.
    Decoded decode(ByteSpan payload) const;

    nlohmann::json toJSON() const;
    static Field fromJSON(const json::In& in);

    friend bool operator==(const Field&, const Field&) = default;
  };

  UUID id;
  std::string name;
  std::optional<std::uint8_t> endpointAddress;  // absent: any endpoint
  TransferDirection direction = TransferDirection::deviceToHost;
  std::optional<std::uint8_t> reportID;  // absent: any report ID, or none
  std::optional<std::int64_t> length;    // the exact captured byte count; absent: any
  Bytes prefix;                          // the bytes the payload begins with
  std::vector<Field> fields;             // in display order
  VerificationStatus verification = VerificationStatus::observed;
  std::string sourceReference;

  // True when the event has the direction, a captured payload, the endpoint,
  // report ID and captured length asked for (where set) and begins with the
  // prefix. A withheld or unavailable payload never matches.
  bool matches(const TransferEvent& event) const;
  // Every field decoded, in order; does not test `matches`.
  std::vector<Decoded> decode(ByteSpan payload) const;

  nlohmann::json toJSON() const;
  static ResponseDecoder fromJSON(const json::In& in);

  friend bool operator==(const ResponseDecoder&, const ResponseDecoder&) = default;
};

std::string_view rawValue(ResponseDecoder::Field::Encoding encoding);
std::optional<ResponseDecoder::Field::Encoding> fieldEncodingFromRaw(std::string_view raw);
std::span<const ResponseDecoder::Field::Encoding> allFieldEncodings();

std::size_t hashValue(const ResponseDecoder::Decoded& d);
std::size_t hashValue(const ResponseDecoder::Field& f);
std::size_t hashValue(const ResponseDecoder& d);

}  // namespace pollwick

template <>
struct std::hash<pollwick::ResponseDecoder> {
  std::size_t operator()(const pollwick::ResponseDecoder& d) const { return pollwick::hashValue(d); }
};
