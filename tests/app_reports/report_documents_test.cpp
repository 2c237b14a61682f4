// The diagnostic and experiment documents the studio assembles itself.

#include <gtest/gtest.h>

#include "../support/app_model_world.hpp"
#include "pollwick/app_reports/report_documents.hpp"
#include "pollwick/core/data_source.hpp"
#include "pollwick/reporting/report_renderer.hpp"

namespace pollwick {
namespace report_documents_test {

const Date kMadeAt = Date::fromUnixSeconds(1'800'000'000);  // 2027-01-15T08:00:00Z

ReportFrame frame() {
  return {{{"Report made with", "Pollwick 9.9"}, {"Mine", "yes (entered by the author)"}},
          "Pollwick 9.9",
          {"Author's line."},
          kMadeAt};
}

std::vector<std::string> factLabels(const std::vector<ReportFact>& facts) {
  std::vector<std::string> out;
  for (const auto& f : facts) out.push_back(f.label);
  return out;
}

std::string factValue(const std::vector<ReportFact>& facts, std::string_view label) {
  for (const auto& f : facts) {
    if (f.label == label) return f.value;
  }
  return "<absent>";
}

const ReportTable& onlyTable(const ReportDocument& d, std::string_view id) {
  static const ReportTable none;
  for (const auto& section : d.sections) {
    for (const auto& block : section.blocks) {
      if (const auto* table = block.tableValue(); table && table->id == id) return *table;
    }
  }
  ADD_FAILURE() << "no table " << id;
  return none;
}

// The first block of the section, as a paragraph's text or a list's items.
std::string paragraphOf(const ReportDocument& d, std::string_view section) {
  for (const auto& s : d.sections) {
    if (s.title != section || s.blocks.empty()) continue;
    if (const auto* p = std::get_if<ReportBlock::Paragraph>(&s.blocks.front().value)) return p->text;
  }
  return "<absent>";
}
std::vector<std::string> bulletsOf(const ReportDocument& d, std::string_view section) {
  for (const auto& s : d.sections) {
    if (s.title != section || s.blocks.empty()) continue;
    if (const auto* b = std::get_if<ReportBlock::Bullets>(&s.blocks.front().value)) return b->items;
  }
  return {"<absent>"};
}

bool hasTable(const ReportDocument& d, std::string_view id) {
  const auto tables = d.tables();
  return std::any_of(tables.begin(), tables.end(), [&](const ReportTable& t) { return t.id == id; });
}

// ---- Diagnostic ----

ReportMaker::DiagnosticInputs diagnosticInputs() {
  ReportMaker::DiagnosticInputs in;
  in.device = testing::listedDevice(7, "Seven", 7);
  in.device.registryClass = "usb_device";
  in.device.registryPath = "/sys/bus/usb/devices/1-7";
  in.diagnosis.condition = CaptureCondition::available;
  return in;
}

TEST(ReportDiagnosticFindings, EveryStageStatusHasItsSeverityAndAnEmptyDetailItsFallback) {
  using S = CaptureStage::Status;
  using V = ReportFinding::Severity;
  const std::map<S, V> expected{
      {S::deviceDetected, V::info},        {S::notConnected, V::info},          {S::backendAvailable, V::info},
      {S::backendUnavailable, V::error},   {S::permissionRequired, V::warning}, {S::permissionGranted, V::info},
      {S::permissionNotNeeded, V::info},   {S::sourceConfigured, V::info},      {S::sourceNotConfigured, V::info},
      {S::captureRunning, V::info},        {S::captureRunningNoTraffic, V::warning},
      {S::captureStopped, V::warning},     {S::captureError, V::error},         {S::captureNotStarted, V::info},
      {S::importOnly, V::warning},
  };
  ASSERT_EQ(expected.size(), allCaptureStageStatuses().size());
  auto in = diagnosticInputs();
  for (const S status : allCaptureStageStatuses()) in.diagnosis.stages.push_back({CaptureStage::Kind::capture, status, ""});
  in.diagnosis.stages.push_back({CaptureStage::Kind::permission, S::permissionRequired, "Add the udev rule."});
  const auto findings = ReportMaker::diagnosticFindings(in);
  ASSERT_EQ(findings.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const S status = allCaptureStageStatuses()[i];
    EXPECT_EQ(findings[i].severity, expected.at(status)) << rawValue(status);
    EXPECT_EQ(findings[i].area, "Capture pipeline · capture");
    EXPECT_EQ(findings[i].finding, title(status));
    EXPECT_EQ(findings[i].evidence, "Stage status reported by Capture Status: " + std::string(title(status)) + ".");
  }
  EXPECT_EQ(findings.back().area, "Capture pipeline · permission");
  EXPECT_EQ(findings.back().evidence, "Add the udev rule.");
}

TEST(ReportDiagnosticFindings, ChecksGiveTheirStateWordAndAnUnknownOneWithoutDetailSaysSo) {
  auto in = diagnosticInputs();
  SourceDiagnosis hid{.id = "hid", .title = "HID input reports (hidraw)", .condition = CaptureCondition::running};
  hid.checks = {{"connected", "Device Connected", CaptureCheck::State::ok, "It is."},
                {"driver", "Driver", CaptureCheck::State::notApplicable, ""},
                {"permission", "Permission", CaptureCheck::State::unknown, ""},
                {"reports", "Reports", CaptureCheck::State::failed, ""},
                {"traffic", "Traffic", CaptureCheck::State::warning, "Quiet."}};
  in.diagnosis.sources = {hid};
  const auto findings = ReportMaker::diagnosticFindings(in);
  const std::string area = "HID input reports (hidraw) · " + std::string(title(CaptureCondition::running));
  using V = ReportFinding::Severity;
  EXPECT_EQ(findings, (std::vector<ReportFinding>{
                          {V::info, area, "Device Connected: ok", "It is."},
                          {V::warning, area, "Permission: unknown",
                           "Check permission reported unknown with no further detail."},
                          {V::error, area, "Reports: failed", "Check reports reported failed with no further detail."},
                          {V::warning, area, "Traffic: warning", "Quiet."},
                      }));
}

TEST(ReportDiagnosticDocument, FactsSourcesAndLimitationsWithoutDescriptors) {
  auto in = diagnosticInputs();
  in.activeSourceCount = 3;
  in.diagnosis.lastEventTime = 12.3456;
  const ReportDocument d = ReportMaker::diagnosticReport(in, frame());
  EXPECT_EQ(d.title, "Diagnostic Report");
  EXPECT_EQ(factLabels(d.measurementConditions),
            (std::vector<std::string>{"Report made with", "Mine", "Device connection", "Capture condition",
                                      "Capture sources running", "Payload capture", "Last capture event",
                                      "Descriptor buffers checked"}));
  EXPECT_EQ(factValue(d.measurementConditions, "Device connection"), "Connected to this computer");
  EXPECT_EQ(factValue(d.measurementConditions, "Capture condition"), title(CaptureCondition::available));
  EXPECT_EQ(factValue(d.measurementConditions, "Capture sources running"), "3");
  EXPECT_EQ(factValue(d.measurementConditions, "Payload capture"), "unknown");
  EXPECT_EQ(factValue(d.measurementConditions, "Last capture event"), "12.346 s (capture clock)");
  EXPECT_EQ(factValue(d.measurementConditions, "Descriptor buffers checked"), "none (descriptors not loaded)");
  EXPECT_EQ(d.limitations,
            (std::vector<std::string>{
                "Findings are the checks Pollwick ran at the time of the report on what Linux and the running capture "
                "sources reported. They aren't a hardware test.",
                "A check marked unknown couldn't be decided from the available data.",
                "No descriptors were loaded for this device, so descriptor checks weren't run. Open the device's "
                "Descriptors tab first to include them.",
                "Author's line."}));
  ASSERT_EQ(d.dataSources.size(), 2u);
  EXPECT_EQ(d.dataSources[0], (ReportDataSource{"Capture Status (live diagnostics)", in.device.displayName(),
                                                std::nullopt, "CaptureDiagnostics on this computer at 2027-01-15T08:00:00Z"}));
  EXPECT_EQ(d.dataSources[1],
            (ReportDataSource{"sysfs device registry", "usb_device", std::nullopt, "/sys/bus/usb/devices/1-7"}));
  EXPECT_EQ(d.summary, "No findings.");
  EXPECT_EQ(d.device, ReportBuilder::deviceInfo(in.device));

  in.diagnosis.lastEventTime.reset();
  in.diagnosis.payloadCapture = "Recorded";
  in.device.registryClass.clear();
  const ReportDocument later = ReportMaker::diagnosticReport(in, frame());
  EXPECT_EQ(factValue(later.measurementConditions, "Last capture event"), "none seen");
  EXPECT_EQ(factValue(later.measurementConditions, "Payload capture"), "Recorded");
  EXPECT_EQ(later.dataSources[1].name, in.device.displayName());
}

TEST(ReportDiagnosticDocument, LoadedBuffersAreParsedAgainAndNamedEachSourceOnce) {
  auto in = diagnosticInputs();
  in.blobs = {
      {.title = "Device Descriptor", .kind = DescriptorBufferKind::device, .source = DataSource::deviceRequest},
      {.title = "Configuration Descriptor", .kind = DescriptorBufferKind::configuration,
       .source = DataSource::osCachedDescriptor},
      {.title = "String 0", .kind = DescriptorBufferKind::string, .source = DataSource::deviceRequest,
       .bytes = {4, 3, 9, 4}},
  };
  const ReportDocument d = ReportMaker::diagnosticReport(in, frame());
  ASSERT_EQ(d.dataSources.size(), 3u);
  EXPECT_EQ(d.dataSources[2], (ReportDataSource{"Descriptors", "3 buffers", std::nullopt,
                                                "Descriptor cached by Linux, Read from device (GET_DESCRIPTOR)"}));
  EXPECT_EQ(factValue(d.measurementConditions, "Descriptor buffers checked"), "3");
  EXPECT_EQ(d.limitations.size(), 3u);  // no note on missing descriptors
  // The two empty buffers give the parser's own error; the language table
  // parses cleanly.
  const ReportTable& table = onlyTable(d, "findings");
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0][0], "error");
  EXPECT_EQ(table.rows[0][1], "Descriptor · Device Descriptor");
  EXPECT_EQ(table.rows[0][3].rfind("Offset 0, 0 bytes of Device Descriptor (Read from device (GET_DESCRIPTOR))", 0), 0u)
      << table.rows[0][3];
  EXPECT_EQ(table.rows[1][1], "Descriptor · Configuration Descriptor");
  EXPECT_NE(table.rows[1][3].find("(Descriptor cached by Linux)"), std::string::npos);
}

TEST(ReportDiagnosticDocument, FindingsAreListedErrorsFirstAndCountedInTheSummary) {
  auto in = diagnosticInputs();
  in.diagnosis.stages = {{CaptureStage::Kind::deviceDetected, CaptureStage::Status::deviceDetected, "Here."},
                         {CaptureStage::Kind::capture, CaptureStage::Status::captureError, "Broke."},
                         {CaptureStage::Kind::permission, CaptureStage::Status::permissionRequired, "Ask."}};
  const ReportDocument d = ReportMaker::diagnosticReport(in, frame());
  ASSERT_EQ(d.sections.size(), 1u);
  EXPECT_EQ(d.sections[0].title, "Findings");
  const ReportTable& table = onlyTable(d, "findings");
  EXPECT_EQ(table.columns, (std::vector<std::string>{"Severity", "Area", "Finding", "Evidence"}));
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0][3], "Broke.");
  EXPECT_EQ(table.rows[1][3], "Ask.");
  EXPECT_EQ(table.rows[2][3], "Here.");
  EXPECT_EQ(d.summary, "1 error, 1 warning, 1 info.");
}

// ---- Experiment ----

SessionCapture sessionCapture(std::string label, SessionCaptureRole role, std::string condition) {
  return {.id = UUID::random(), .label = label, .condition = std::move(condition), .role = role,
          .sourceFileName = label + ".pcapng", .sourceFormat = "PCAP/PCAPNG", .transferCount = 40};
}

DiscoverySession session() {
  DiscoverySession s;
  s.id = UUID::random();
  s.name = "LED";
  s.deviceName = "Lamp";
  s.manufacturer = "Maker";
  s.usbVersion = "2.00";
  s.vendorID = 0x1209;
  s.captures = {sessionCapture("Capture A", SessionCaptureRole::baseline, "idle"),
                sessionCapture("Capture B", SessionCaptureRole::experiment, "")};
  s.captures[0].sourceSHA256 = std::string(64, 'c');
  s.events.push_back(ObservationEvent::make(UUID::random(), s.captures[1].id, ObservationKind::ledOnObserved, "LED on",
                                            1.23456, 0.5, "bright", kMadeAt, std::nullopt));
  s.events.push_back(ObservationEvent::make(UUID::random(), UUID::random(), ObservationKind::other, std::nullopt, 2,
                                            0, "", kMadeAt, std::nullopt));
  return s;
}

TEST(ReportExperiment, ProcedureTablesSourcesAndConditionsWithoutAnAnalysis) {
  const DiscoverySession s = session();
  const ReportDocument d = ReportMaker::experimentReport(s, nullptr, "It blinks.", "", frame());
  EXPECT_EQ(d.kind, ReportKind::experiment);
  EXPECT_EQ(d.title, "Experiment — LED");
  EXPECT_EQ(d.summary, "");
  ASSERT_EQ(d.sections.size(), 4u);
  EXPECT_EQ(d.sections[0].title, "Hypothesis");
  EXPECT_EQ(d.sections[2].title, "Observations");
  EXPECT_EQ(paragraphOf(d, "Hypothesis"), "It blinks.");
  EXPECT_EQ(bulletsOf(d, "Procedure"),
            (std::vector<std::string>{
                "Capture A: Baseline capture Capture A.pcapng (PCAP/PCAPNG, 40 transfers, condition: idle).",
                "Capture B: Experiment capture Capture B.pcapng (PCAP/PCAPNG, 40 transfers).",
                "2 observations were recorded on the capture timelines."}));
  EXPECT_EQ(paragraphOf(d, "Conclusion"), "No conclusion recorded.");

  const ReportTable& observations = onlyTable(d, "observations");
  EXPECT_EQ(observations.rows, (std::vector<std::vector<std::string>>{
                                   {"Capture B", "1.235", "LED On Observed", "LED on", "bright"},
                                   {"?", "2.000", std::string(title(ObservationKind::other)),
                                    std::string(title(ObservationKind::other)), ""}}));
  EXPECT_FALSE(hasTable(d, "candidates"));

  ASSERT_EQ(d.dataSources.size(), 3u);
  EXPECT_EQ(d.dataSources[0], (ReportDataSource{"Capture (Baseline)", "Capture A.pcapng", std::string(64, 'c'),
                                                "PCAP/PCAPNG, 40 transfers"}));
  EXPECT_EQ(d.dataSources[1].kind, "Capture (Experiment)");
  EXPECT_EQ(d.dataSources[2], (ReportDataSource{"Command Discovery session", "LED", std::nullopt, "2 observations"}));
  EXPECT_EQ(factLabels(d.measurementConditions),
            (std::vector<std::string>{"Report made with", "Mine", "Baseline captures", "Experiment captures",
                                      "Observations"}));
  EXPECT_EQ(factValue(d.measurementConditions, "Baseline captures"), "1");
  EXPECT_EQ(factValue(d.measurementConditions, "Experiment captures"), "1");
  EXPECT_EQ(factValue(d.measurementConditions, "Observations"), "2");
  EXPECT_EQ(d.device.name, "Lamp");
  EXPECT_EQ(d.device.vendorID, 0x1209);
  EXPECT_EQ(d.device.productID, std::nullopt);
  EXPECT_EQ(d.device.facts, (std::vector<ReportFact>{{"Manufacturer", "Maker"}, {"USB version", "2.00"}}));
}

TEST(ReportExperiment, LimitationsFollowTheAnalysisAndTheBiometricMarkInOrder) {
  const std::string inferred =
      "Candidates are inferred from timing and comparison of captured traffic. A candidate is not a confirmed command.";
  const std::string noAnalysis = "The analysis hadn't been run when this report was made, so no candidates are listed.";
  const std::string biometric = "Biometric device: payload bytes are never included.";
  const DiscoveryReport analysis;
  struct Case {
    bool analysed;
    bool biometric;
    std::vector<std::string> limitations;
  };
  for (const Case& c : std::vector<Case>{
           {false, false, {inferred, noAnalysis, "Author's line."}},
           {false, true, {inferred, noAnalysis, biometric, "Author's line."}},
           {true, true, {inferred, biometric, "Author's line."}},
           {true, false, {inferred, "Author's line."}},
       }) {
    DiscoverySession s = session();
    s.isBiometricDevice = c.biometric;
    const ReportDocument d =
        ReportMaker::experimentReport(s, c.analysed ? &analysis : nullptr, "H.", "Done.", frame());
    EXPECT_EQ(d.limitations, c.limitations) << c.analysed << c.biometric;
  }
}

TEST(ReportExperiment, CandidatesAreListedByShapeOnlyEvenWhenThereAreNone) {
  DiscoverySession s = session();
  s.deviceName.clear();
  s.manufacturer.clear();
  s.usbVersion.clear();
  DiscoveryReport analysis;
  const ReportDocument empty = ReportMaker::experimentReport(s, &analysis, "H.", "Done.", frame());
  const ReportTable& none = onlyTable(empty, "candidates");
  EXPECT_EQ(none.title, "Command candidates");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.note, "Payload bytes are left out of this report.");
  EXPECT_EQ(bulletsOf(empty, "Procedure").back(),
            "The Command Discovery analysis compared the captures around the observations.");
  EXPECT_EQ(empty.device.name, "Unknown");
  EXPECT_EQ(empty.device.facts,
            (std::vector<ReportFact>{{"Manufacturer", "not recorded"}, {"USB version", "not recorded"}}));

  CommandCandidate c;
  c.id = "C-001";
  c.key.endpoint = 256;
  c.key.direction = TransferDirection::deviceToHost;
  c.key.length = 8;
  c.key.payloadDigest = "DEADBEEF";
  c.payload = Bytes{0xDE, 0xAD, 0xBE, 0xEF};
  c.fingerprint = "LED on|secret";
  c.observedCount = 5;
  c.confidence = ConfidenceLevel::moderate;
  c.status = CandidateStatus::supportedByEvidence;
  c.evidence.facts = {{EvidenceFact::NoBaselineCapture{}}, {EvidenceFact::PayloadUnavailable{}},
                      {EvidenceFact::OutsideWindows{3}}};
  CommandCandidate typed = c;
  typed.id = "C-002";
  typed.key.endpoint = 0x81;
  typed.key.transferType = TransferType::interrupt;
  typed.key.direction = TransferDirection::hostToDevice;
  typed.evidence.facts.clear();
  analysis.candidates = {c, typed};
  const ReportDocument d = ReportMaker::experimentReport(s, &analysis, "H.", "Done.", frame());
  const std::string evidence = c.evidence.facts[0].text() + " " + c.evidence.facts[1].text() + " " +
                               c.evidence.facts[2].text();
  EXPECT_EQ(onlyTable(d, "candidates").rows,
            (std::vector<std::vector<std::string>>{
                {"C-001", "?", "IN", "unknown", "8", "5", "Moderate", "Supported by Evidence", evidence},
                {"C-002", "0x81", "OUT", "Interrupt", "8", "5", "Moderate", "Supported by Evidence", ""}}));
  // No payload byte, digest or fingerprint anywhere in the document.
  for (const std::string& text : {ReportRenderer::markdown(d), ReportRenderer::html(d)}) {
    EXPECT_EQ(text.find("DEADBEEF"), std::string::npos);
    EXPECT_EQ(text.find("DE AD"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
  }
}

TEST(ReportExperiment, ABlankHypothesisOrAnEmptyProcedureIsRefused) {
  DiscoverySession s = session();
  const auto refusal = [&](std::string hypothesis) -> std::optional<ReportValidationError> {
    try {
      (void)ReportMaker::experimentReport(s, nullptr, std::move(hypothesis), "", frame());
    } catch (const ReportValidationFailure& f) {
      return f.error;
    }
    return std::nullopt;
  };
  EXPECT_EQ(refusal(" \n\t"), ReportValidationError::missing("hypothesis"));
  s.captures.clear();
  s.events.clear();
  EXPECT_EQ(refusal("H."), ReportValidationError::missing("procedure"));
  // An analysis alone still makes a procedure.
  const DiscoveryReport analysis;
  EXPECT_NO_THROW((void)ReportMaker::experimentReport(s, &analysis, "H.", "", frame()));
}

}  // namespace report_documents_test
}  // namespace pollwick
