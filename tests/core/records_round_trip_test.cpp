// Every record whose JSON comes from a field list, each member set, written
// and read back: a member its list leaves out comes back at its default.

#include <gtest/gtest.h>

#include "record_members.hpp"

#include "pollwick/core/report_document.hpp"

namespace pollwick {

// A report is read only with its own format tag and version.
template <>
struct testing::RecordSample<ReportDocument> : testing::DocumentSample<ReportDocument, 2> {};

namespace {

POLLWICK_EVERY_MEMBER_SURVIVES(CoreRecordsRoundTrip, ReportDocument, ReportDeviceInfo);

}  // namespace
}  // namespace pollwick
