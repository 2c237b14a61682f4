// The initial values of discovery records and the wording of a discovery
// report.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/discovery_decoders/discovery_defaults.hpp"

namespace pollwick {
namespace discovery_defaults_test {

namespace D = DiscoveryDefaults;

TEST(DiscoveryDefaults, ParametersAndFormats) {
  EXPECT_EQ(D::windowBefore, 1.5);
  EXPECT_EQ(D::windowAfter, 0.5);
  EXPECT_EQ(D::responseWindow, 0.25);
  EXPECT_FALSE(D::includeDeviceToHost);
  EXPECT_EQ(D::maxCandidates, 300);
  EXPECT_EQ(D::sessionFormat, "pollwick.discovery");
  EXPECT_EQ(D::sessionFormatVersion, 1);
  EXPECT_EQ(D::reportFormat, "pollwick.discovery.report");
  EXPECT_EQ(D::reportFormatVersion, 1);
}

TEST(DiscoveryDefaults, ReportWording) {
  namespace T = D::ReportText;
  const std::vector<std::string_view> texts{T::title,         T::inferenceNotice, T::device,   T::captures,
                                            T::observations,  T::candidates,      T::differences, T::patterns,
                                            T::pairs,         T::openQuestions,   T::payloadPolicy, T::generated,
                                            T::redacted,      T::none};
  const std::vector<std::string_view> expected{
      "Command Discovery Report",
      "Candidates are inferred from timing and comparison of captured traffic. A candidate is not a confirmed "
      "command; items marked Estimated are inferences.",
      "Target Device",
      "Capture Sources",
      "Observations",
      "Command Candidates",
      "Capture Differences",
      "Patterns",
      "Request/Response (Estimated)",
      "Unconfirmed Items",
      "Payload Policy",
      "Generated",
      "redacted",
      "None"};
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(T::inferenceNotice.size(), 150u);
  EXPECT_TRUE(T::inferenceNotice.ends_with("inferences."));
  EXPECT_EQ(T::inferenceNotice.find('\n'), std::string_view::npos);
}

TEST(DiscoveryDefaults, EachDirectAnalysisCaptureGetsItsOwnIdentifier) {
  const UUID first = D::newDiscoveryCaptureID();
  const UUID second = D::newDiscoveryCaptureID();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.text()[14], '4');  // version 4
}

}  // namespace discovery_defaults_test
}  // namespace pollwick
