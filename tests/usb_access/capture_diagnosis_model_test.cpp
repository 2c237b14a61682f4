#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/usb_access/capture_diagnosis.hpp"

namespace pollwick {
namespace {

using Condition = CaptureCondition;
using Status = CaptureStage::Status;
using Tone = CaptureStage::Tone;

TEST(CaptureDiagnosisModel, ConditionsListInDeclarationOrderAndCompareByRank) {
  const std::vector<std::pair<Condition, std::string_view>> declared{
      {Condition::notConnected, "Not Connected"},
      {Condition::detectedOnly, "Detected Only"},
      {Condition::available, "Backend Available · Not Started"},
      {Condition::running, "Capturing"},
      {Condition::runningNoTraffic, "Capturing, No Traffic"},
      {Condition::permissionRequired, "Permission Required"},
      {Condition::accessDenied, "Access Denied"},
      {Condition::inUseByDriver, "In Use by Driver"},
      {Condition::externalHardwareRequired, "External Hardware Required"},
      {Condition::importOnly, "Import Only"},
      {Condition::stopped, "Capture Stopped"},
      {Condition::notApplicable, "Not Applicable"},
  };
  ASSERT_EQ(allCaptureConditions().size(), declared.size());
  for (std::size_t i = 0; i < declared.size(); ++i) {
    EXPECT_EQ(allCaptureConditions()[i], declared[i].first) << i;
    EXPECT_EQ(title(declared[i].first), declared[i].second);
    EXPECT_EQ(captureConditionFromRaw(rawValue(declared[i].first)), declared[i].first);
  }
  EXPECT_EQ(rawValue(Condition::runningNoTraffic), "runningNoTraffic");
  EXPECT_FALSE(captureConditionFromRaw("Running"));

  const std::vector<Condition> worstToBest{
      Condition::notApplicable, Condition::notConnected,  Condition::importOnly,
      Condition::externalHardwareRequired, Condition::detectedOnly, Condition::stopped,
      Condition::inUseByDriver, Condition::accessDenied,  Condition::permissionRequired,
      Condition::available,     Condition::runningNoTraffic, Condition::running,
  };
  auto sorted = allCaptureConditions();
  std::sort(sorted.begin(), sorted.end());
  EXPECT_TRUE(std::equal(sorted.begin(), sorted.end(), worstToBest.begin(), worstToBest.end()));
  for (std::size_t i = 0; i < worstToBest.size(); ++i) EXPECT_EQ(rank(worstToBest[i]), static_cast<int>(i));

  EXPECT_GT(Condition::running, Condition::runningNoTraffic);
  EXPECT_GT(Condition::runningNoTraffic, Condition::available);
  EXPECT_GE(Condition::available, Condition::available);
  EXPECT_LE(Condition::importOnly, Condition::detectedOnly);
  for (Condition c : allCaptureConditions()) {
    if (c != Condition::notApplicable) {
      EXPECT_LT(Condition::notApplicable, c);
    }
    if (c != Condition::notApplicable && c != Condition::notConnected) {
      EXPECT_LT(Condition::notConnected, c);
    }
  }
}

TEST(CaptureDiagnosisModel, StageKindsStatusesTitlesAndTones) {
  EXPECT_EQ(allCaptureStageKinds().size(), 6u);
  EXPECT_EQ(allCaptureStageKinds().front(), CaptureStage::Kind::deviceDetected);
  EXPECT_EQ(allCaptureStageKinds().back(), CaptureStage::Kind::nativeCapture);
  EXPECT_EQ(rawValue(allCaptureStageKinds()[3]), "sourceConfigured");

  struct Row {
    Status status;
    std::string_view raw;
    std::string_view title;
    Tone tone;
  };
  const std::vector<Row> declared{
      {Status::deviceDetected, "deviceDetected", "Device Detected", Tone::ok},
      {Status::notConnected, "notConnected", "Not Connected", Tone::neutral},
      {Status::backendAvailable, "backendAvailable", "Capture Backend Available", Tone::ok},
      {Status::backendUnavailable, "backendUnavailable", "Capture Backend Unavailable", Tone::problem},
      {Status::permissionRequired, "permissionRequired", "Permission Required", Tone::attention},
      {Status::permissionGranted, "permissionGranted", "Permission Granted", Tone::ok},
      {Status::permissionNotNeeded, "permissionNotNeeded", "No Permission Needed", Tone::neutral},
      {Status::sourceConfigured, "sourceConfigured", "Source Configured", Tone::ok},
      {Status::sourceNotConfigured, "sourceNotConfigured", "Source Not Configured", Tone::neutral},
      {Status::captureRunning, "captureRunning", "Capture Running", Tone::ok},
      {Status::captureRunningNoTraffic, "captureRunningNoTraffic", "Capture Running · No Traffic Yet",
       Tone::attention},
      {Status::captureStopped, "captureStopped", "Capture Stopped", Tone::attention},
      {Status::captureError, "captureError", "Capture Error", Tone::problem},
      {Status::captureNotStarted, "captureNotStarted", "Capture Not Started", Tone::neutral},
      {Status::importOnly, "importOnly", "Import Only", Tone::attention},
  };
  ASSERT_EQ(allCaptureStageStatuses().size(), declared.size());
  for (std::size_t i = 0; i < declared.size(); ++i) {
    const Row& row = declared[i];
    EXPECT_EQ(allCaptureStageStatuses()[i], row.status) << i;
    EXPECT_EQ(rawValue(row.status), row.raw);
    EXPECT_EQ(title(row.status), row.title);
    EXPECT_EQ(tone(row.status), row.tone) << row.raw;
  }
  EXPECT_EQ(rawValue(allCaptureStageTones()[1]), "attention");
  EXPECT_EQ(rawValue(allCaptureCheckStates()[3]), "notApplicable");
  EXPECT_EQ(rawValue(DeviceNodeAccess::denied), "denied");
}

TEST(CaptureDiagnosisModel, RecordsDifferingInOneDetailAreUnequalAndHashApart) {
  DeviceCaptureDiagnosis a;
  a.deviceKey = "1209:0001@01100000";
  a.sources.push_back(SourceDiagnosis{"requests", CaptureSourceKind::pollwickRequest, "Pollwick requests",
                                      Condition::available,
                                      {CaptureCheck{"scope", "Scope", CaptureCheck::State::ok, "One."}},
                                      0,
                                      {}});
  a.stages.push_back(CaptureStage{CaptureStage::Kind::capture, Status::captureStopped, "—"});
  DeviceCaptureDiagnosis b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<DeviceCaptureDiagnosis>{}(a), std::hash<DeviceCaptureDiagnosis>{}(b));
  b.sources[0].checks[0].detail = "Two.";
  EXPECT_NE(a, b);
  EXPECT_NE(std::hash<DeviceCaptureDiagnosis>{}(a), std::hash<DeviceCaptureDiagnosis>{}(b));

  CaptureRuntimeState s;
  CaptureRuntimeState t = s;
  t.interfaces[2].readErrors.push_back("stall");
  EXPECT_NE(s, t);
  EXPECT_NE(std::hash<CaptureRuntimeState>{}(s), std::hash<CaptureRuntimeState>{}(t));
}

TEST(CaptureDiagnosisModel, MadeStateStartsWithoutStopsAndWithAProbeResult) {
  const auto state = CaptureRuntimeState::make(true, std::nullopt, std::nullopt, {}, HIDListenAccess::granted, 4,
                                               1.5, std::string("biometric device"), 2.0);
  EXPECT_TRUE(state.connected);
  EXPECT_EQ(state.requestEvents, 4);
  EXPECT_EQ(state.lastEventTime, 1.5);
  EXPECT_EQ(state.stoppedSources, 0);
  EXPECT_EQ(state.deviceNodeAccess, DeviceNodeAccess::unknown);
  EXPECT_FALSE(state.native.detail.empty());
}

}  // namespace
}  // namespace pollwick
