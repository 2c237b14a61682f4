#pragma once

// Builders of the bit runs (`BitField`) that the descriptor decoders attach
// to their bitmap fields. Shared by every decoder of this library.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick::usb_decoding_detail {

// The run of `width` bits from `lowBit` of `fieldValue`, shifted down, with
// the given meaning; not reserved, no violation.
inline BitField bitRun(std::uint64_t fieldValue, DescriptorText name, std::int64_t lowBit, std::int64_t width,
                       DescriptorText meaning) {
  BitField run;
  run.name = std::move(name);
  run.lowBit = lowBit;
  run.width = width;
  run.value = BitField::extract(fieldValue, lowBit, width);
  run.meaning = std::move(meaning);
  return run;
}

// A run whose meaning is `whenSet` when any of its bits is 1, else `whenClear`.
inline BitField flagRun(std::uint64_t fieldValue, DescriptorText name, std::int64_t lowBit, std::int64_t width,
                        DescriptorText whenSet, DescriptorText whenClear) {
  const bool set = BitField::extract(fieldValue, lowBit, width) != 0;
  return bitRun(fieldValue, std::move(name), lowBit, width, set ? std::move(whenSet) : std::move(whenClear));
}

// "reserved, must be <required> but is <actual>", both in base 2.
inline std::string reservedViolation(std::uint64_t required, std::uint64_t actual) {
  return "reserved, must be " + BitField::binaryText(required) + " but is " + BitField::binaryText(actual);
}

// A reserved run that must hold `required` (0 unless said otherwise); it
// carries the violation when it holds anything else.
inline BitField reservedRun(std::uint64_t fieldValue, DescriptorText name, std::int64_t lowBit, std::int64_t width,
                            DescriptorText meaning, std::uint64_t required = 0) {
  BitField run = bitRun(fieldValue, std::move(name), lowBit, width, std::move(meaning));
  run.isReserved = true;
  if (run.value != required) run.violation = reservedViolation(required, run.value);
  return run;
}

}  // namespace pollwick::usb_decoding_detail
