#pragma once

// The two documents the report studio assembles itself, on the main thread:
// the diagnostic report (can this connected device be captured here, and
// what stands in the way) and the experiment report (a Command Discovery
// session written up as an experiment). Each has a pure form over the
// values it reads, which the tests drive, and the form the build calls,
// which reads them from the application model at that instant.
//
// Nothing here touches a device: the findings are what the capture
// diagnosis, the running sources and the descriptor bytes already loaded
// say (the bytes are parsed again, never read again). The experiment report
// holds no payload byte.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/reporting/report_builder.hpp"
#include "pollwick/usb_access/capture_diagnosis.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick::ReportMaker {

// The buffer parsed again as its kind: at SuperSpeed or faster when the
// device's observed speed says so (left open without a device or a speed),
// and, for a string buffer, as the language-ID table when it is titled
// "String 0", else as an ordinary string.
DescriptorAnalysis parseBlob(const DescriptorBlob& blob, const USBDevice* device);

// ---- Diagnostic ----

// What the diagnostic report reads at the moment it is made.
struct DiagnosticInputs {
  USBDevice device;
  DeviceCaptureDiagnosis diagnosis;
  // Every running capture source of the workbench, not only this device's.
  std::int64_t activeSourceCount = 0;
  // The buffers loaded for the device; empty when none are.
  std::vector<DescriptorBlob> blobs;
};

// One finding per capture stage, then per source check (none for a check
// that doesn't apply), then per issue of each buffer, in that order.
std::vector<ReportFinding> diagnosticFindings(const DiagnosticInputs& inputs);
// The findings, the frame's conditions then the six diagnostic ones, the
// kind's fixed limitations then the frame's, two or three data sources and
// the device block; throws what the document builder throws.
ReportDocument diagnosticReport(const DiagnosticInputs& inputs, ReportFrame frame);
// The same for a connected device, diagnosed now from the Lab's capture
// status, with the buffers the model holds for it.
ReportDocument diagnosticReport(const USBDevice& device, const AppModel& model, ReportFrame frame);

// ---- Experiment ----

// "<label>: Baseline capture <file> (<format>, <n> transfers[, condition:
// <condition>])."
std::string procedureLine(const SessionCapture& capture);
// Capture label ("?" when no capture has the id), "%.3f" time, kind title,
// label, note.
std::vector<std::string> observationRow(const ObservationEvent& event, const std::map<UUID, std::string>& labels);
// ID, endpoint, direction, type, length, seen, confidence, status and the
// evidence sentences; never the payload, its digest or the fingerprint.
std::vector<std::string> candidateRow(const CommandCandidate& candidate);
// "Capture (Baseline)" or "Capture (Experiment)", the file, its digest and
// "<format>, <n> transfers".
ReportDataSource captureDataSource(const SessionCapture& capture);
// The session as an experiment: hypothesis, procedure, observations (and
// the candidates of `analysis` when given) and conclusion; throws missing
// "hypothesis" for a blank hypothesis and missing "procedure" for a session
// with no capture, observation or analysis.
ReportDocument experimentReport(const DiscoverySession& session, const DiscoveryReport* analysis,
                                std::string hypothesis, std::string conclusion, ReportFrame frame);

}  // namespace pollwick::ReportMaker
