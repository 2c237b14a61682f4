// Every record whose JSON comes from a field list, each member set, written
// and read back: a member its list leaves out comes back at its default.

#include <gtest/gtest.h>

#include "record_members.hpp"

#include "pollwick/core/report_document.hpp"

namespace pollwick {

// A report is read only with its own format tag and version.
template <>
struct testing::RecordSample<ReportDocument> {
  static ReportDocument make(std::size_t turn) {
    ReportDocument d = testing::filledRecord<ReportDocument>(turn);
    d.format = std::string(ReportDocument::formatTag);
    d.formatVersion = ReportDocument::currentFormatVersion;
    return d;
  }
  static constexpr std::initializer_list<std::size_t> keptDefaults{0, 1};
};

namespace {

template <class R>
class CoreRecordsRoundTrip : public ::testing::Test {};
using CoreRecords = ::testing::Types<ReportDocument, ReportDeviceInfo>;
TYPED_TEST_SUITE(CoreRecordsRoundTrip, CoreRecords);

TYPED_TEST(CoreRecordsRoundTrip, EveryMemberSurvives) { testing::expectEveryMemberSurvives<TypeParam>(); }

}  // namespace
}  // namespace pollwick
