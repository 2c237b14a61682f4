// The candidate panes without their widgets: the status and confidence
// texts and the evidence sentences, the candidate table's filter and cells,
// the inspector's texts and its note and Clear actions, and the decision and
// register sheets' saves on a real Lab with a session the engine analysed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysed_session.hpp"
#include "comma_locale.hpp"
#include "pollwick/app_discovery/candidate_inspector.hpp"
#include "pollwick/app_discovery/candidate_sheets.hpp"
#include "pollwick/app_discovery/candidate_table.hpp"
#include "pollwick/app_discovery/report_export.hpp"
#include "pollwick/app_shell/app_model.hpp"

namespace pollwick::candidate_panes_test {

using namespace discovery_pane;
using testing::labCapture;
using testing::labTransfer;
constexpr auto IN = TransferDirection::deviceToHost;
constexpr auto OUT = TransferDirection::hostToDevice;

CommandCandidate candidate(std::string id, ConfidenceLevel confidence, CandidateStatus status) {
  CommandCandidate c;
  c.id = std::move(id);
  c.fingerprint = "LED on|" + c.id;
  c.confidence = confidence;
  c.status = status;
  return c;
}

// ---- Texts ----

TEST(CandidateTexts, StatusAndConfidenceTitlesColoursAndBars) {
  const std::vector<std::tuple<CandidateStatus, std::string_view, StatusColour>> statuses = {
      {CandidateStatus::unclassified, "Unclassified", StatusColour::secondary},
      {CandidateStatus::candidate, "Candidate", StatusColour::blue},
      {CandidateStatus::supportedByEvidence, "Supported by Evidence", StatusColour::teal},
      {CandidateStatus::manuallyVerified, "Manually Verified", StatusColour::green},
      {CandidateStatus::rejected, "Rejected", StatusColour::red},
  };
  for (const auto& [status, title, colour] : statuses) {
    EXPECT_EQ(statusTitle(status), title);
    EXPECT_EQ(statusColour(status), colour) << title;
  }
  const std::vector<std::tuple<ConfidenceLevel, std::string_view, int, std::string_view>> levels = {
      {ConfidenceLevel::insufficient, "Insufficient Data", 0, "Fewer than 2 events"},
      {ConfidenceLevel::low, "Low", 1, "Matched, but not consistently"},
      {ConfidenceLevel::moderate, "Moderate", 2, "Matched at least 3 in 5"},
      {ConfidenceLevel::strong, "Strong", 3, "Matched at least 3 events and at least 4 in 5"},
  };
  for (const auto& [level, title, rank, explanation] : levels) {
    EXPECT_EQ(confidenceTitle(level), title);
    EXPECT_EQ(confidenceRank(level), rank) << title;
    EXPECT_TRUE(confidenceExplanation(level).starts_with(explanation)) << title;
    EXPECT_EQ(minimumEntry(level), "≥ " + std::string(title));
  }
}

TEST(CandidateTexts, EvidenceSentencesIgnoreTheLocaleAndReachTheReportExport) {
  const testing::CommaLocale comma;
  const std::vector<std::pair<EvidenceFact, std::string>> cases = {
      {{EvidenceFact::MatchedEvents{3, 4, "LED \"on\""}}, "Seen within the window of 3 of 4 \"LED \"on\"\" events."},
      {{EvidenceFact::MedianOffset{-0.12, 0.034}}, "Median offset -0.120 s from the event (spread 0.034 s)."},
      {{EvidenceFact::MedianOffset{0, 0}}, "Median offset +0.000 s from the event (spread 0.000 s)."},
      {{EvidenceFact::AbsentFromBaseline{2, 12.25}}, "Not seen in 2 baseline captures (12.2 s)."},
      {{EvidenceFact::PresentInBaseline{5}}, "Also seen 5 times in baseline captures."},
      {{EvidenceFact::NoBaselineCapture{}},
       "No baseline capture in the session; background traffic can't be ruled out."},
      {{EvidenceFact::OutsideWindows{0}}, "Seen 0 times outside the event windows."},
      {{EvidenceFact::NearOtherEvents{"Beep", 1, 2}}, "Also near 1 of 2 \"Beep\" events."},
      {{EvidenceFact::AcrossCaptures{2, 3}}, "Seen in 2 of 3 experiment captures."},
      {{EvidenceFact::PayloadUnavailable{}},
       "Payload bytes aren't in the capture; compared by endpoint, type and length only."},
      {{EvidenceFact::PeriodicBackground{0.5}}, "Repeats every 0.500 s; likely polling, not a command."},
  };
  const DiscoveryReportText report = reportText();
  for (const auto& [fact, sentence] : cases) {
    EXPECT_EQ(factSentence(fact), sentence);
    EXPECT_EQ(report.fact(fact), sentence);
  }
  EXPECT_EQ(report.status(CandidateStatus::supportedByEvidence), "Supported by Evidence");
  EXPECT_EQ(report.confidence(ConfidenceLevel::insufficient), "Insufficient Data");
}

// ---- Candidate table ----

TEST(CandidateTable, FiltersKeepTheReportOrderAndTheSelectionIsFoundByID) {
  DiscoveryReport report;
  report.candidates = {candidate("C-003", ConfidenceLevel::strong, CandidateStatus::rejected),
                       candidate("C-001", ConfidenceLevel::low, CandidateStatus::unclassified),
                       candidate("C-002", ConfidenceLevel::moderate, CandidateStatus::candidate)};
  const auto ids = [](const std::vector<const CommandCandidate*>& shown) {
    std::vector<std::string> out;
    for (const CommandCandidate* c : shown) out.push_back(c->id);
    return out;
  };
  struct Case {
    ConfidenceLevel minimum;
    bool hideRejected;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {ConfidenceLevel::insufficient, false, {"C-003", "C-001", "C-002"}},
      {ConfidenceLevel::insufficient, true, {"C-001", "C-002"}},
      {ConfidenceLevel::moderate, false, {"C-003", "C-002"}},
      {ConfidenceLevel::strong, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(shownCandidates(report, c.minimum, c.hideRejected)), c.expected);
  }
  const auto shown = shownCandidates(report, ConfidenceLevel::insufficient, true);
  EXPECT_EQ(rowOf(shown, "C-002"), 1u);
  EXPECT_EQ(rowOf(shown, "C-003"), std::nullopt) << "filtered out, still selected elsewhere";
  EXPECT_EQ(summaryText("14:05", 0, 3), "Analyzed 14:05 · 0 of 3");
  EXPECT_TRUE(shownCandidates(DiscoveryReport{}, ConfidenceLevel::insufficient, false).empty());
}

TEST(CandidateTable, Cells) {
  const testing::CommaLocale comma;
  Bytes twelve(12), thirteen(13);
  for (std::size_t i = 0; i < 13; ++i) (i < 12 ? twelve[i] : thirteen[i]) = static_cast<std::uint8_t>(0xA0 + i);
  std::copy(twelve.begin(), twelve.end(), thirteen.begin());
  CommandCandidate c = candidate("C-001", ConfidenceLevel::low, CandidateStatus::unclassified);
  c.payload = twelve;
  EXPECT_EQ(payloadCell(c), "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB");
  c.payload = thirteen;
  EXPECT_EQ(payloadCell(c), "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB …");
  c.payload.reset();
  c.key.length = 64;
  c.key.payloadDigest = "sha256:0123456789abcdef";
  EXPECT_EQ(payloadCell(c), "64 B");
  c.key.payloadDigest = "?";
  EXPECT_EQ(payloadCell(c), "—");

  TransferKey key;
  key.endpoint = 0x1FF;
  EXPECT_EQ(endpointCell(key), "EP ? ? —");
  key.endpoint = 0x02;
  const std::vector<std::pair<TransferType, std::string>> types = {{TransferType::control, "EP 0x02 ◆ CTRL"},
                                                                   {TransferType::isochronous, "EP 0x02 ■ ISO"},
                                                                   {TransferType::bulk, "EP 0x02 ▮ BULK"},
                                                                   {TransferType::interrupt, "EP 0x02 ● INTR"}};
  for (const auto& [type, text] : types) {
    key.transferType = type;
    EXPECT_EQ(endpointCell(key), text);
  }
  EXPECT_EQ(directionMark(IN), "↓ IN");
  EXPECT_EQ(directionMark(OUT), "↑ OUT");

  c.firstSeen = 1.5;
  c.lastSeen = 12;
  EXPECT_EQ(seenCell(c), "1.500 / 12.000");
  c.relatedEvent = "LED on";
  c.evidence.eventsMatched = 3;
  c.evidence.eventsOfLabel = 5;
  EXPECT_EQ(relatedEventCell(c), "LED on 3/5");
}

TEST(CandidateTable, NotAnalyzedStateNamesLinuxKeysAndNeedsACapture) {
  EXPECT_EQ(notAnalyzedMessage(),
            "Add captures and mark events, then choose Run Analysis (Ctrl+R). Candidates show their evidence; none is "
            "treated as a known command.");
  DiscoverySession session;
  EXPECT_FALSE(canRunAnalysis(session));
  session.captures.emplace_back();
  EXPECT_TRUE(canRunAnalysis(session));
}

// ---- Inspector texts ----

TEST(CandidateInspector, FactSymbolsReferencesResponsesAndBytes) {
  const FactSymbol check{"checkmark.circle", FactColour::green};
  const FactSymbol minus{"minus.circle", FactColour::orange};
  const FactSymbol warning{"exclamationmark.triangle", FactColour::orange};
  const std::vector<std::pair<EvidenceFact, FactSymbol>> facts = {
      {{EvidenceFact::MatchedEvents{}}, check},      {{EvidenceFact::MedianOffset{}}, check},
      {{EvidenceFact::AbsentFromBaseline{}}, check}, {{EvidenceFact::AcrossCaptures{}}, check},
      {{EvidenceFact::PresentInBaseline{}}, minus},  {{EvidenceFact::NearOtherEvents{}}, minus},
      {{EvidenceFact::PeriodicBackground{}}, minus}, {{EvidenceFact::OutsideWindows{0}}, check},
      {{EvidenceFact::OutsideWindows{3}}, minus},    {{EvidenceFact::NoBaselineCapture{}}, warning},
      {{EvidenceFact::PayloadUnavailable{}}, warning},
  };
  for (const auto& [fact, symbol] : facts) EXPECT_EQ(factSymbol(fact), symbol) << fact.caseName();

  const testing::CommaLocale comma;
  EvidenceReference reference;
  reference.captureLabel = "Capture A";
  reference.transferID = 42;
  reference.timestamp = 1.5;
  reference.sourceFileName = "run.pcapng";
  EXPECT_EQ(referenceTitle(reference), "Capture A #42");
  EXPECT_EQ(referenceTime(reference), "1.500000 s");
  EXPECT_EQ(referenceToolTip(reference), "Open in Protocol Inspector · run.pcapng");
  reference.sourceSHA256 = "0123456789abcdef0123";
  EXPECT_EQ(referenceToolTip(reference), "Open in Protocol Inspector · run.pcapng · SHA-256 0123456789ab…");

  RequestResponseFinding finding;
  finding.response.endpoint = 0x81;
  finding.response.direction = IN;
  finding.response.transferType = TransferType::interrupt;
  finding.response.length = 8;
  finding.response.payloadDigest = "?";
  finding.count = 4;
  finding.requestCount = 5;
  finding.medianLatency = 0.0125;
  EXPECT_EQ(responseRow(finding), "→ " + finding.response.displayLabel() + " · 4/5 · 12.50 ms");

  CommandCandidate c = candidate("C-001", ConfidenceLevel::strong, CandidateStatus::candidate);
  c.relatedEvent = "LED on";
  c.observedCount = 7;
  c.firstSeenCapture = "Capture B";
  EXPECT_EQ(headerCaption(c), "Related to \"LED on\" · seen 7 times · first in Capture B");
  c.key.payloadDigest = "?";
  EXPECT_EQ(noPayloadMessage(c.key), "The capture has no payload bytes for this transfer.");
  c.key.payloadDigest = "";
  EXPECT_EQ(noPayloadMessage(c.key), "Empty data stage.");

  struct Save {
    TransferDirection direction;
    CandidateStatus status;
    bool payload;
    bool enabled;
  };
  const std::vector<Save> saves = {{OUT, CandidateStatus::candidate, true, true},
                                   {IN, CandidateStatus::candidate, true, false},
                                   {OUT, CandidateStatus::rejected, true, false},
                                   {OUT, CandidateStatus::manuallyVerified, false, false}};
  for (const Save& s : saves) {
    c.key.direction = s.direction;
    c.status = s.status;
    c.payload = s.payload ? std::optional<Bytes>(Bytes{1}) : std::nullopt;
    EXPECT_EQ(canSaveToProfile(c), s.enabled);
  }
}

// ---- On the Lab, with the engine's analysis ----

class CandidateActions : public testing::LabWorldTest {
 protected:
  DiscoverySession analysedSession() {
    const UUID id = testing::analysedCandidateSession(lab(), [this] { settle(); });
    return current(id);
  }

  // The first analysed OUT candidate.
  CommandCandidate outCandidate(const UUID& sessionID) {
    const auto outs = testing::outCandidates(lab(), sessionID);
    if (outs.empty()) throw std::logic_error("no OUT candidate");
    return outs.front();
  }

  // The candidate with the fingerprint in the latest report.
  CommandCandidate withFingerprint(const UUID& sessionID, const std::string& fingerprint) {
    for (const CommandCandidate& c : lab().discoveryReports().at(sessionID).candidates) {
      if (c.fingerprint == fingerprint) return c;
    }
    throw std::logic_error("no such candidate");
  }

  // A saved profile whose interface lists bulk OUT 0x02.
  DeviceProfile saveProfile(std::string name) {
    DeviceProfile p;
    p.id = UUID::random();
    p.name = std::move(name);
    p.vendorID = 0x1234;
    p.productID = 0x0001;
    InterfaceDefinition i0;
    i0.number = 0;
    i0.endpoints = {{0x02, TransferType::bulk}, {0x81, TransferType::interrupt}};
    p.interfaces = {i0};
    lab().saveProfile(p, "");
    return *lab().profile(p.id);
  }

  const DiscoverySession& current(const UUID& id) {
    for (const DiscoverySession& s : lab().discoverySessions()) {
      if (s.id == id) return s;
    }
    throw std::logic_error("session gone");
  }
};

TEST_F(CandidateActions, TheCandidateIsLookedUpByIDInTheLatestReport) {
  const DiscoverySession session = analysedSession();
  const CommandCandidate c = outCandidate(session.id);
  ASSERT_NE(inspectedCandidate(lab(), session.id, c.id), nullptr);
  EXPECT_EQ(inspectedCandidate(lab(), session.id, c.id)->fingerprint, c.fingerprint);
  EXPECT_EQ(inspectedCandidate(lab(), session.id, std::nullopt), nullptr);
  EXPECT_EQ(inspectedCandidate(lab(), session.id, std::string("C-999")), nullptr);
  EXPECT_EQ(inspectedCandidate(lab(), UUID::random(), c.id), nullptr);
}

TEST_F(CandidateActions, NotesAreKeptByFingerprintExactlyAsTyped) {
  const DiscoverySession session = analysedSession();
  ASSERT_FALSE(session.candidateNotes.has_value());
  saveNote(lab(), session.id, "fp-1", "  ");
  EXPECT_EQ(storedNote(current(session.id), "fp-1"), "  ") << "spaces are stored unchanged";
  saveNote(lab(), session.id, "fp-2", "second");
  saveNote(lab(), session.id, "fp-1", "");
  const auto& notes = current(session.id).candidateNotes;
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ(*notes, (std::map<std::string, std::string>{{"fp-2", "second"}}));
  EXPECT_EQ(storedNote(current(session.id), "fp-1"), "");
  settle();
  EXPECT_EQ(DiscoverySession::load(folder("Discovery") / (session.id.text() + ".pollwickdiscovery")).candidateNotes,
            notes)
      << "each commit is written";
  lab().trashDiscoverySession(session.id);
  saveNote(lab(), session.id, "fp-3", "gone");  // nothing, and no failure
  EXPECT_TRUE(lab().discoverySessions().empty());
}

TEST_F(CandidateActions, DecisionsAreSavedUnderTheFingerprintAndRefusalsSaveNothing) {
  const DiscoverySession session = analysedSession();
  const CommandCandidate c = outCandidate(session.id);
  const DiscoverySession before = current(session.id);
  EXPECT_EQ(saveDecision(lab(), session, c, CandidateStatus::rejected, VerificationBasis::manualObservation, "   ", ""),
            "Write what was checked and what happened.");
  EXPECT_EQ(current(session.id), before);

  EXPECT_EQ(saveDecision(lab(), session, c, CandidateStatus::rejected, VerificationBasis::manualObservation,
                         " not it \n", "ignored"),
            std::nullopt);
  settle();
  const CandidateDecision rejected = current(session.id).decisions.at(c.fingerprint);
  EXPECT_EQ(rejected.status, CandidateStatus::rejected);
  EXPECT_EQ(rejected.note, "not it");
  EXPECT_EQ(rejected.basis, std::nullopt) << "a rejection records no basis";
  EXPECT_EQ(withFingerprint(session.id, c.fingerprint).status, CandidateStatus::rejected) << "the re-run took the decision";

  EXPECT_EQ(saveDecision(lab(), current(session.id), c, CandidateStatus::manuallyVerified,
                         VerificationBasis::officialSpecification, "lit", "  "),
            std::nullopt);
  const CandidateDecision verified = current(session.id).decisions.at(c.fingerprint);
  EXPECT_EQ(verified.basis, VerificationBasis::officialSpecification);
  EXPECT_EQ(verified.reference, "  ") << "the reference as typed";
  settle();
  EXPECT_EQ(withFingerprint(session.id, c.fingerprint).status, CandidateStatus::manuallyVerified);
}

TEST_F(CandidateActions, ClearDuringARunningAnalysisRemovesAndSavesTheDecisionWithoutARerun) {
  const DiscoverySession session = analysedSession();
  const CommandCandidate c = outCandidate(session.id);
  ASSERT_EQ(saveDecision(lab(), session, c, CandidateStatus::rejected, VerificationBasis::officialSpecification,
                         "not it", ""),
            std::nullopt);
  settle();
  ASSERT_EQ(withFingerprint(session.id, c.fingerprint).status, CandidateStatus::rejected);

  lab().runDiscoveryAnalysis(session.id);
  ASSERT_TRUE(lab().analysisRunning());
  clearDecision(lab(), session.id, c.fingerprint);
  EXPECT_TRUE(current(session.id).decisions.empty());
  settle();
  EXPECT_EQ(withFingerprint(session.id, c.fingerprint).status, CandidateStatus::rejected)
      << "the running analysis began with the decision; no second run followed";
  EXPECT_TRUE(DiscoverySession::load(folder("Discovery") / (session.id.text() + ".pollwickdiscovery"))
                  .decisions.empty());

  clearDecision(lab(), session.id, c.fingerprint);
  settle();
  EXPECT_NE(withFingerprint(session.id, c.fingerprint).status, CandidateStatus::rejected);
}

// ---- Register sheet ----

TEST(RegisterSheet, ProfilesMatchTheSessionDevice) {
  DeviceProfile profile;
  profile.vendorID = 0x1234;
  profile.productID = 0x0001;
  struct Case {
    std::optional<std::uint16_t> vendor, product;
    bool matches;
  };
  const std::vector<Case> cases = {{std::nullopt, std::nullopt, true}, {std::nullopt, 0x0002, true},
                                   {0x1234, std::nullopt, false},      {0x1234, 0x0001, true},
                                   {0x1234, 0x0002, false},            {0x9999, 0x0001, false}};
  for (const Case& c : cases) {
    DiscoverySession session;
    session.vendorID = c.vendor;
    session.productID = c.product;
    EXPECT_EQ(matchesSessionDevice(session, profile), c.matches);
  }
  DiscoverySession vendorOnly;
  vendorOnly.vendorID = 0x1234;
  EXPECT_EQ(noEditableProfileEntry(vendorOnly), "No editable profile for —");
  vendorOnly.productID = 0xABCD;
  EXPECT_EQ(noEditableProfileEntry(vendorOnly), "No editable profile for 1234:ABCD");
  profile.name = "Test Board";
  profile.vendorID = 0x1A2B;
  profile.productID = 0x3C4D;
  profile.revision = 3;
  EXPECT_EQ(profileLabel(profile), "Test Board (1A2B:3C4D, rev. 3)");
  EXPECT_EQ(copyButtonTitle(profile), "Create an Editable Copy of \"Test Board\"");
  EXPECT_EQ(timeoutTitle(1500), "Timeout: 1500 ms");
}

TEST(RegisterSheet, SaveNeedsAProfileAndANameBeyondSpacesAndTabs) {
  RegisterForm form;
  form.name = "Lamp";
  EXPECT_FALSE(canSaveRegistration(form));
  form.profileID = UUID::random();
  EXPECT_TRUE(canSaveRegistration(form));
  form.name = " \t ";
  EXPECT_FALSE(canSaveRegistration(form));
}

TEST_F(CandidateActions, DefaultsPickTheFirstProfileAndLEDFollowsTheRelatedEventInAnyCase) {
  const DiscoverySession session = analysedSession();
  const DeviceProfile first = saveProfile("A Board");
  saveProfile("B Board");
  CommandCandidate c = outCandidate(session.id);
  struct Case {
    std::string event;
    CommandCategory category;
    SafetyClass safety;
  };
  const std::vector<Case> cases = {{"LED off", CommandCategory::led, SafetyClass::indicator},
                                   {"led on", CommandCategory::led, SafetyClass::indicator},
                                   {"Scrolled", CommandCategory::led, SafetyClass::indicator},
                                   {"Beep", CommandCategory::other, SafetyClass::stateChanging}};
  for (const Case& k : cases) {
    c.relatedEvent = k.event;
    const RegisterForm form = defaultForm(lab(), session, c, "en_US");
    EXPECT_EQ(form.profileID, first.id);
    EXPECT_EQ(form.name, c.id + " near " + k.event);
    EXPECT_EQ(form.category, k.category) << k.event;
    EXPECT_EQ(form.safety, k.safety) << k.event;
    EXPECT_EQ(form.timeoutMs, 500);
    EXPECT_TRUE(form.useResponse);
  }
  DiscoverySession other = session;
  other.vendorID = 0x1234;
  EXPECT_EQ(defaultForm(lab(), other, c).profileID, std::nullopt) << "a vendor ID without a product ID";
}

TEST_F(CandidateActions, OneRegistrationLeavesOneChangeEntryAndASecondIsADuplicate) {
  const DiscoverySession session = analysedSession();
  const DeviceProfile profile = saveProfile("Board");
  const CommandCandidate c = outCandidate(session.id);
  RegisterForm form = defaultForm(lab(), session, c);
  form.name = "  Lamp on  ";
  ASSERT_EQ(saveRegistration(lab(), session, c, form), RegisterOutcome::saved);
  const DeviceProfile* saved = lab().profile(profile.id);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->commands.size(), 1u);
  EXPECT_EQ(saved->commands[0].name, "Lamp on");
  EXPECT_EQ(saved->commands[0].verification, VerificationStatus::candidate);
  EXPECT_EQ(saved->revision, profile.revision + 1);
  ASSERT_EQ(saved->changeLog.size(), profile.changeLog.size() + 1);
  EXPECT_EQ(saved->changeLog.back().note, "Added \"Lamp on\" from Command Discovery " + c.id + " as Candidate");
  const auto lines = consoleLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().second, "Saved Lamp on to Board as Candidate (not sendable).");

  RegisterForm again = defaultForm(lab(), session, c);
  const DeviceProfile before = *lab().profile(profile.id);
  EXPECT_EQ(saveRegistration(lab(), session, c, again), RegisterOutcome::refused);
  EXPECT_EQ(again.error, "The profile already has the same command (Lamp on).");
  EXPECT_EQ(*lab().profile(profile.id), before);

  again.profileID = UUID::random();  // gone from the library
  again.error.reset();
  EXPECT_EQ(saveRegistration(lab(), session, c, again), RegisterOutcome::nothing);
  EXPECT_EQ(again.error, std::nullopt);
}

TEST_F(CandidateActions, ATruncatedPayloadIsTheThirdRefusalAndLeavesTheProfile) {
  const DiscoverySession session = analysedSession();
  const DeviceProfile profile = saveProfile("Board");
  CommandCandidate c = outCandidate(session.id);
  c.payload.reset();
  c.key.payloadDigest = "?";
  RegisterForm form = defaultForm(lab(), session, c);
  EXPECT_EQ(saveRegistration(lab(), session, c, form), RegisterOutcome::refused);
  EXPECT_EQ(form.error, "The capture doesn't contain this transfer's payload bytes, so it can't become a command.");
  EXPECT_EQ(*lab().profile(profile.id), profile);
}

TEST_F(CandidateActions, AnEditableCopyRecordsWhereItCameFrom) {
  ASSERT_FALSE(lab().builtInProfiles().empty());
  const DeviceProfile& builtIn = lab().builtInProfiles().front();
  RegisterForm form;
  createEditableCopy(lab(), builtIn, form);
  ASSERT_TRUE(form.profileID.has_value());
  EXPECT_NE(*form.profileID, builtIn.id);
  const DeviceProfile* copy = lab().profile(form.profileID);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(lab().isUserProfile(*copy));
  EXPECT_EQ(copy->author, "");
  EXPECT_EQ(copy->name, builtIn.name);
  EXPECT_EQ(copy->revision, builtIn.revision + 1);
  ASSERT_EQ(copy->changeLog.size(), builtIn.changeLog.size() + 1);
  EXPECT_EQ(copy->changeLog.back().note, "Copied from the built-in reference profile");
}

}  // namespace pollwick::candidate_panes_test
