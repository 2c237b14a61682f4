#pragma once

// The tables of the discovery record enumerations, shared by the record
// sources of this library.

#include <string_view>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/discovery_sessions/candidate_records.hpp"
#include "pollwick/discovery_sessions/capture_diff.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"
#include "pollwick/discovery_sessions/session_records.hpp"

namespace pollwick::discovery_sessions_detail {

inline constexpr auto captureRoles = enumTable<SessionCaptureRole>({
    {SessionCaptureRole::baseline, "baseline", "Baseline"},
    {SessionCaptureRole::experiment, "experiment", "Experiment"},
});

inline constexpr auto captureProvenances = enumTable<SessionCaptureProvenance>({
    {SessionCaptureProvenance::recordedFromDevice, "recordedFromDevice", "Recorded from Device"},
    {SessionCaptureProvenance::synthetic, "synthetic", "Synthetic Test Data"},
    {SessionCaptureProvenance::unknown, "unknown", "Unknown Origin"},
});

inline constexpr auto observationKinds = enumTable<ObservationKind>({
    {ObservationKind::usbConnected, "usbConnected", "USB Connected"},
    {ObservationKind::initializationStarted, "initializationStarted", "Initialization Started"},
    {ObservationKind::idle, "idle", "Idle"},
    {ObservationKind::ledOnObserved, "ledOnObserved", "LED On Observed"},
    {ObservationKind::ledOffObserved, "ledOffObserved", "LED Off Observed"},
    {ObservationKind::ledBlinkObserved, "ledBlinkObserved", "LED Blink Observed"},
    {ObservationKind::readOperation, "readOperation", "Read Operation"},
    {ObservationKind::error, "error", "Error"},
    {ObservationKind::other, "other", "Other"},
    {ObservationKind::noChangeObserved, "noChangeObserved", "No Change Observed"},
    {ObservationKind::undetermined, "undetermined", "Couldn't Tell"},
});

inline constexpr auto observationCauses = enumTable<ObservationCause>({
    {ObservationCause::unknown, "unknown", "Unknown"},
    {ObservationCause::afterHostCommand, "afterHostCommand", "After a USB Command"},
    {ObservationCause::usbPowerOrConnect, "usbPowerOrConnect", "USB Power / Connection"},
    {ObservationCause::deviceAutomatic, "deviceAutomatic", "Device's Own Behaviour"},
    {ObservationCause::initialization, "initialization", "Initialization"},
});

inline constexpr auto candidateStatuses = enumTable<CandidateStatus>({
    {CandidateStatus::unclassified, "unclassified", "Unclassified"},
    {CandidateStatus::candidate, "candidate", "Candidate"},
    {CandidateStatus::supportedByEvidence, "supportedByEvidence", "Supported by Evidence"},
    {CandidateStatus::manuallyVerified, "manuallyVerified", "Manually Verified"},
    {CandidateStatus::rejected, "rejected", "Rejected"},
});

inline constexpr auto verificationBases = enumTable<VerificationBasis>({
    {VerificationBasis::officialSpecification, "officialSpecification", "Official Specification"},
    {VerificationBasis::vendorSoftwareCapture, "vendorSoftwareCapture", "Capture of the Vendor's Software"},
    {VerificationBasis::manualObservation, "manualObservation", "Manual Observation"},
});

inline constexpr auto confidenceLevels = enumTable<ConfidenceLevel>({
    {ConfidenceLevel::insufficient, "insufficient", "Insufficient Data"},
    {ConfidenceLevel::low, "low", "Low"},
    {ConfidenceLevel::moderate, "moderate", "Moderate"},
    {ConfidenceLevel::strong, "strong", "Strong"},
});

inline constexpr auto offsetBehaviors = enumTable<OffsetBehavior>({
    {OffsetBehavior::constant, "constant", "constant"},
    {OffsetBehavior::counter, "counter", "counter"},
    {OffsetBehavior::varying, "varying", "varying"},
});

inline constexpr auto diffChanges = enumTable<DiffChange>({
    {DiffChange::appeared, "appeared", "appeared"},
    {DiffChange::disappeared, "disappeared", "disappeared"},
    {DiffChange::countChanged, "countChanged", "countChanged"},
    {DiffChange::same, "same", "same"},
});

inline constexpr auto logLevels = enumTable<AnalysisLogLine::Level>({
    {AnalysisLogLine::Level::info, "info", "info"},
    {AnalysisLogLine::Level::warning, "warning", "warning"},
    {AnalysisLogLine::Level::error, "error", "error"},
    {AnalysisLogLine::Level::done, "done", "done"},
});

}  // namespace pollwick::discovery_sessions_detail
