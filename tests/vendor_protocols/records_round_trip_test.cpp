// Every record whose JSON comes from a field list, each member set, written
// and read back: a member its list leaves out comes back at its default.

#include <gtest/gtest.h>

#include "record_members.hpp"

#include "pollwick/vendor_protocols/vendor_protocol_definition.hpp"

namespace pollwick {

// A document is read only with its own format tag and version.
template <>
struct testing::RecordSample<VendorProtocolDefinition> : testing::DocumentSample<VendorProtocolDefinition, 2> {};

// A number as the document gives it: a value, and the text it was read from
// when that was no number.
template <>
struct testing::Filler<DefinitionNumber> {
  static void fill(DefinitionNumber& number) { testing::fill(number.value); }
};

namespace {

POLLWICK_EVERY_MEMBER_SURVIVES(VendorProtocolRecordsRoundTrip, VendorProtocolDefinition);

}  // namespace
}  // namespace pollwick
