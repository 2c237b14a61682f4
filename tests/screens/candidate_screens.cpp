// The discovery result panes: the candidate table beside the inspector, the
// inspector with and without a decision, and the decision and register
// sheets each showing a refusal.

#include <QPlainTextEdit>
#include <QPushButton>

#include "app_model_world.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/ui_discovery/candidate_inspector.hpp"
#include "pollwick/ui_discovery/candidate_sheets.hpp"
#include "pollwick/ui_discovery/command_discovery_view.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "screens.hpp"

namespace pollwick::screens {

namespace candidate_screens {

testing::AppModelWorld& world() { return testing::worldFor<struct Tag>(); }

CommandCandidate makeCandidate(int number, std::uint16_t endpoint, TransferDirection direction, Bytes payload,
                               std::string event, ConfidenceLevel confidence) {
  CommandCandidate c;
  c.id = candidateID(number);
  c.key.endpoint = endpoint;
  c.key.direction = direction;
  c.key.transferType = endpoint == 0 ? TransferType::control : TransferType::interrupt;
  c.key.length = static_cast<std::int64_t>(payload.size());
  c.key.payloadDigest = "00";
  c.payload = std::move(payload);
  c.fingerprint = candidateFingerprint(event, c.key);
  c.observedCount = 4 + number;
  c.firstSeen = 1.25 * number;
  c.lastSeen = 12.5 + number;
  c.firstSeenCapture = "Caps Lock on and off";
  c.relatedEvent = std::move(event);
  c.confidence = confidence;
  c.status = candidateStatus(confidence, std::nullopt);
  c.evidence.eventsMatched = 4;
  c.evidence.eventsOfLabel = 5;
  c.evidence.facts = {{EvidenceFact::MatchedEvents{4, 5, c.relatedEvent}},
                      {EvidenceFact::MedianOffset{0.042, 0.008}},
                      {EvidenceFact::AbsentFromBaseline{1, 30}},
                      {EvidenceFact::OutsideWindows{number == 1 ? 0 : 2}},
                      {EvidenceFact::NearOtherEvents{"LED off", 1, 5}}};
  return c;
}

// A session with a report of five candidates; the first is selected. (The
// Lab may have loaded the other screens' sessions from the shared folders.)
DiscoverySession session() {
  Lab& lab = world().model->lab();
  static bool made = false;
  if (!made) {
    made = true;
    lab.createDiscoverySession("Caps Lock LED", std::nullopt, "Find the LED on/off commands");
    world().world->runReady();
    const UUID id = *lab.currentDiscoveryID();
    lab.updateDiscoverySession(id, [](DiscoverySession& s) {
      s.vendorID = 0x1209;
      s.productID = 0x5C01;
      SessionCapture capture;
      capture.id = UUID::random();
      capture.label = "Caps Lock on and off";
      s.captures.push_back(capture);
    });
    DiscoveryReport report;
    report.analyzedAt = Date::fromUnixSeconds(1'797'400'000);
    CommandCandidate first = makeCandidate(1, 0x00, TransferDirection::hostToDevice,
                                           {0x21, 0x09, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x02}, "LED on",
                                           ConfidenceLevel::strong);
    first.variableOffsets = {8};
    EvidenceReference reference;
    reference.id = UUID::random();
    reference.captureLabel = "Caps Lock on and off";
    reference.sourceFileName = "caps-lock.pcapng";
    reference.sourceSHA256 = "3f2a9c0d11e4b7a85c6d";
    reference.transferID = 1841;
    reference.timestamp = 12.541;
    reference.note = "SET_REPORT output";
    first.references = {reference, reference};
    first.references[1].id = UUID::random();
    first.references[1].transferID = 1907;
    first.references[1].timestamp = 14.292;
    first.references[1].note = "";
    RequestResponseFinding response;
    response.response.endpoint = 0x81;
    response.response.direction = TransferDirection::deviceToHost;
    response.response.transferType = TransferType::interrupt;
    response.response.length = 8;
    response.response.payloadDigest = "?";
    response.count = 4;
    response.requestCount = 5;
    response.medianLatency = 0.0081;
    first.responses = {response};
    report.candidates = {
        first,
        makeCandidate(2, 0x02, TransferDirection::hostToDevice, {0xAA, 0x01, 0x00, 0x00, 0x10, 0x20, 0x30, 0x40,
                                                                 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0},
                      "LED on", ConfidenceLevel::moderate),
        makeCandidate(3, 0x81, TransferDirection::deviceToHost, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                      "LED off", ConfidenceLevel::low),
        makeCandidate(4, 0x02, TransferDirection::hostToDevice, {0xAA, 0x00}, "LED off", ConfidenceLevel::moderate),
        makeCandidate(5, 0x01, TransferDirection::hostToDevice, {}, "Beep", ConfidenceLevel::insufficient),
    };
    report.candidates[4].payload.reset();
    report.candidates[4].key.payloadDigest = "?";
    report.candidates[3].status = CandidateStatus::rejected;
    lab.discoveryReports.update([&](std::map<UUID, DiscoveryReport>& m) { m[id] = report; });
    lab.discoveryTab.set(CommandDiscoveryTab::candidates);
    lab.discoveryCandidate.set(report.candidates[0].id);
  }
  return *lab.currentDiscoverySession();
}

CommandCandidate candidate(std::size_t index) {
  const UUID id = session().id;
  return world().model->lab().discoveryReports().at(id).candidates[index];
}

// The report of `session` with a decision recorded in its first candidate.
void decide(bool decided) {
  Lab& lab = world().model->lab();
  const UUID id = session().id;
  lab.discoveryReports.update([&](std::map<UUID, DiscoveryReport>& m) {
    CommandCandidate& c = m[id].candidates[0];
    if (decided) {
      c.decision = CandidateDecision{CandidateStatus::manuallyVerified, "LED lit on every SET_REPORT with 0x02.",
                                     VerificationBasis::manualObservation, "Bench log 2026-12-17, run 3",
                                     Date::fromUnixSeconds(1'797'400'600)};
      c.status = CandidateStatus::manuallyVerified;
    } else {
      c.decision.reset();
      c.status = CandidateStatus::supportedByEvidence;
    }
  });
}

QWidget* workspace() {
  session();
  decide(false);
  return new ui::CommandDiscoveryView(*world().model, systemDialogs());
}

QWidget* inspector(bool decided) {
  session();
  decide(decided);
  return new ui::CandidateInspector(*world().model);
}

QWidget* decisionSheet() {
  auto* sheet = new ui::DecisionSheet(*world().model, session(), candidate(0), CandidateStatus::manuallyVerified);
  sheet->noteField()->setPlainText(QStringLiteral("   "));
  sheet->save();  // refused: the note is blank
  return sheet;
}

QWidget* registerSheet() {
  Lab& lab = world().model->lab();
  static bool made = false;
  if (!made) {
    made = true;
    DeviceProfile profile;
    profile.id = UUID::random();
    profile.name = "Indicator Board";
    profile.vendorID = 0x1209;
    profile.productID = 0x5C01;
    lab.saveProfile(profile, "");
  }
  auto* sheet = new ui::RegisterCommandSheet(*world().model, session(), candidate(1));
  sheet->save();  // refused: the profile lists no interfaces
  return sheet;
}

}  // namespace candidate_screens

void addCandidateScreens(std::vector<Screen>& screens) {
  using namespace candidate_screens;
  screens.push_back({"discovery-candidates", QSize(1360, 760), workspace, {}});
  screens.push_back({"discovery-candidate-inspector", QSize(380, 760), [] { return inspector(false); }, {}});
  screens.push_back({"discovery-candidate-inspector-decided", QSize(380, 760), [] { return inspector(true); }, {}});
  screens.push_back({"discovery-decision-sheet-error", QSize(480, 360), decisionSheet, {}});
  screens.push_back({"discovery-register-sheet-error", QSize(520, 440), registerSheet, {}});
}

}  // namespace pollwick::screens
