#include <cmath>
#include <limits>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_support.hpp"
#include "pollwick/capture_files/capture_import_service.hpp"
#include "pollwick/core/cancellation.hpp"
#include "pollwick/discovery_engine/discovery_engine.hpp"
#include "test_paths.hpp"

namespace pollwick::analysis_run_test {

using namespace pollwick::discovery_engine_testing;
using Role = SessionCaptureRole;
namespace DE = DiscoveryEngine;

std::vector<std::string> texts(const DiscoveryReport& r) {
  std::vector<std::string> out;
  for (const AnalysisLogLine& line : r.log) out.push_back(std::string(rawValue(line.level)) + " " + line.message);
  return out;
}

const char* const closing =
    "A candidate shows correlation, not cause. The meaning of a payload is unknown until a specification or a "
    "controlled test confirms it.";
const char* const noBaseline = "No baseline capture: background traffic can't be separated from commands.";
const char* const noObservations =
    "No observations recorded: mark when the device did something (LED on, LED off…), then run the analysis again.";

TEST(DiscoveryRun, SessionWithoutCapturesSaysWhatIsMissing) {
  SessionBuilder b;
  b.session.events.push_back(ObservationEvent::make(fixedID(0x90), fixedID(0x44), ObservationKind::ledOnObserved,
                                                    "LED on", 1, 0, "", Date{0}, std::nullopt));
  const DiscoveryReport r = DE::analyze(b.session, {});
  EXPECT_EQ(texts(r), (std::vector<std::string>{
                          "warning No baseline capture in this session.",
                          "warning 1 observation belongs to baseline or missing captures and was ignored.",
                          "warning No observations in experiment captures; candidates need observations.",
                          "warning Not enough communication data to identify the LED control command.",
                          "done Analysis finished: 0 candidates (0 moderate or strong), 0 repeated patterns, 0 unique "
                          "patterns.",
                      }));
  EXPECT_EQ(r.openQuestions, (std::vector<std::string>{std::string(DiscoveryReport::ledDataInsufficientMessage),
                                                       noBaseline, noObservations, closing}));
  EXPECT_EQ(r.ledDataInsufficient, true);
}

// A baseline with an empty list (loaded), an unloaded capture, a synthetic
// experiment with a request kind at each of three "Press" observations, a
// device-to-host answer, an unavailable payload and one own request.
SessionBuilder richSession() {
  SessionBuilder b;
  b.addCapture("Base", Role::baseline, {});
  std::vector<TransferPointer> exp;
  for (double t : {10.0, 20.0, 30.0}) {
    exp.push_back(xfer(t, outR, Bytes{0xAA}));
    exp.push_back(xfer(t + 0.01, inS, Bytes{0x01}));
  }
  exp.push_back(xfer(40, outR, std::nullopt));
  TransferEvent own = *xfer(41, outR, Bytes{0x55});
  own.source = CaptureSourceKind::pollwickRequest;
  own.origin = std::string(TransferEvent::directAnalysisOrigin);
  exp.push_back(std::make_shared<const TransferEvent>(own));
  const UUID e = b.addCapture("Exp", Role::experiment, exp);
  b.session.captures.back().provenance = SessionCaptureProvenance::synthetic;
  b.session.captures.back().sourceFileName = "exp.pcapng";
  SessionCapture missing = b.session.captures.back();
  missing.id = fixedID(0x60);
  missing.label = "Gone";
  missing.sourceFileName = "gone.pcapng";
  b.session.captures.push_back(missing);
  for (double t : {10.0, 20.0, 30.0}) b.observe(e, "Press", t);
  b.observe(missing.id, "Press", 1);
  return b;
}

TEST(DiscoveryRun, LogsQuestionsProgressAndFindingsOfAFullRun) {
  const SessionBuilder b = richSession();
  std::vector<double> fractions;
  const DiscoveryReport r = DE::analyze(b.session, b.loaded, [&](double f) { fractions.push_back(f); });
  EXPECT_EQ(fractions, (std::vector<double>{0.1, 0.25, 0.5, 0.65, 0.8, 1.0}));
  EXPECT_EQ(texts(r),
            (std::vector<std::string>{
                "info Base (Baseline, Unknown Origin): 0 transfers.",
                "info Exp (Experiment, Synthetic Test Data): 8 transfers.",
                "warning Exp is synthetic test data, not a recording of a device.",
                "warning Gone: transfers aren't loaded (gone.pcapng); skipped.",
                "warning 1 observation belongs to baseline or missing captures and was ignored.",
                "info 1 transfer was Pollwick's own Direct Analysis request; it's shown but never proposed as a "
                "command.",
                "done Analysis finished: 1 candidate (1 moderate or strong), 0 repeated patterns, 2 unique patterns.",
            }));
  EXPECT_EQ(r.openQuestions,
            (std::vector<std::string>{
                "Some transfers have no payload bytes (withheld or not captured); they're compared by endpoint, type "
                "and length.",
                "OUT→IN pairs are estimated from timing; the protocol specification isn't known.", closing}));
  ASSERT_EQ(r.candidates.size(), 1u);
  const CommandCandidate& c = r.candidates[0];
  EXPECT_EQ(c.id, "C-001");
  EXPECT_EQ(c.confidence, ConfidenceLevel::strong);  // the empty baseline still counts as a baseline capture
  ASSERT_EQ(c.responses.size(), 1u);
  EXPECT_EQ(c.responses[0].count, 3);
  EXPECT_EQ(r.ledDataInsufficient, false);
  EXPECT_EQ(r.parameters, b.session.parameters);

  // Recording the report keeps the numbers for the next run.
  DiscoverySession next = b.session;
  next.recordAnalysis(r);
  EXPECT_EQ(next.candidateNumbers.at(c.fingerprint), 1);
}

// A capture of several devices keeps the target's transfers, and its line
// says how many of the file's were left out with the other devices.
TEST(DiscoveryRun, TheCaptureLineCountsTheTransfersOfOtherDevicesLeftOut) {
  struct Case {
    std::vector<std::string> devices;  // of each transfer
    std::vector<std::string> target;
    const char* line;
  };
  const Case cases[] = {
      {{"A", "B", "A", "C"}, {"A"}, "info Exp (Experiment, Unknown Origin): 2 transfers (2 of other devices left out)."},
      {{"A", "B", "B"}, {"A"}, "info Exp (Experiment, Unknown Origin): 1 transfer (2 of other devices left out)."},
      {{"A", "B"}, {"A", "B"}, "info Exp (Experiment, Unknown Origin): 2 transfers."},
      {{"A", "B"}, {}, "info Exp (Experiment, Unknown Origin): 2 transfers."},
      {{"B"}, {"A"}, "info Exp (Experiment, Unknown Origin): 0 transfers (1 of other devices left out)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SessionBuilder b;
    std::vector<TransferPointer> transfers;
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
      transfers.push_back(xfer(static_cast<double>(i), outR, Bytes{0x01}, c.devices[i]));
    }
    transfers.push_back(nullptr);  // skipped, never counted
    b.addCapture("Exp", Role::experiment, transfers);
    b.session.captures.back().deviceKeys = c.target;
    const auto lines = texts(DE::analyze(b.session, b.loaded));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.line);
  }
}

TEST(DiscoveryRun, CutsToMaxCandidatesAndClampsParameters) {
  SessionBuilder b = richSession();
  b.session.parameters.maxCandidates = -4;
  b.session.parameters.windowBefore = std::numeric_limits<double>::infinity();
  b.session.parameters.responseWindow = std::numeric_limits<double>::quiet_NaN();
  const DiscoveryReport r = DE::analyze(b.session, b.loaded);
  EXPECT_TRUE(r.candidates.empty());
  EXPECT_EQ(texts(r)[6], "warning 1 candidate; showing the first 0 by evidence.");
  EXPECT_EQ(r.parameters.windowBefore, DiscoveryDefaults::windowBefore);
  EXPECT_EQ(r.parameters.responseWindow, DiscoveryDefaults::responseWindow);
  EXPECT_EQ(r.parameters.maxCandidates, 0);
  EXPECT_EQ(r.unique.size(), 2u);  // windows still made with the default lengths

  struct Case {
    double before, after, response;
    std::int64_t max;
    bool windowsReset, responseReset;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.2, 0.3, 0.1, 5, false, false}, {1.0, -1.0, 0.1, 5, false, false}, {1.0, -1.5, 0.1, 5, true, false},
      {nan, 0.5, 0.1, 5, true, false},  {0.5, inf, inf, 5, true, true},    {-0.1, 0.1, nan, -1, false, true},
      {1e308, 1e308, 0.1, 5, true, false},
  };
  for (const Case& c : cases) {
    DiscoveryParameters p;
    p.windowBefore = c.before;
    p.windowAfter = c.after;
    p.responseWindow = c.response;
    p.maxCandidates = c.max;
    const DiscoveryParameters q = DE::runParameters(p);
    EXPECT_EQ(q.windowBefore == DiscoveryDefaults::windowBefore && q.windowAfter == DiscoveryDefaults::windowAfter,
              c.windowsReset)
        << c.before << " " << c.after;
    if (!c.windowsReset) {
      EXPECT_EQ(q.windowBefore, c.before);
    }
    EXPECT_EQ(q.responseWindow == DiscoveryDefaults::responseWindow, c.responseReset);
    EXPECT_EQ(q.maxCandidates, std::max<std::int64_t>(c.max, 0));
  }
}

TEST(DiscoveryRun, StopsAtEachCheckWithoutAReport) {
  const SessionBuilder b = richSession();
  {
    std::stop_source stop;
    stop.request_stop();
    std::vector<double> fractions;
    EXPECT_THROW(DE::analyze(b.session, b.loaded, [&](double f) { fractions.push_back(f); }, stop.get_token()),
                 CancellationFailure);
    EXPECT_TRUE(fractions.empty());  // checked before the first report
  }
  for (const double at : {0.1, 0.25, 0.5, 0.65}) {
    std::stop_source stop;
    std::vector<double> fractions;
    const auto progress = [&](double f) {
      fractions.push_back(f);
      if (f == at) stop.request_stop();
    };
    EXPECT_THROW(DE::analyze(b.session, b.loaded, progress, stop.get_token()), CancellationFailure) << at;
    EXPECT_EQ(fractions.back(), at == 0.1 ? 0.25 : at);
  }
  // Past the byte variation a stop no longer ends the run.
  std::stop_source stop;
  const auto late = [&](double f) {
    if (f == 0.8) stop.request_stop();
  };
  EXPECT_NO_THROW(DE::analyze(b.session, b.loaded, late, stop.get_token()));
}

TEST(DiscoveryRunRealData, TwoRunsGiveTheSameReport) {
  POLLWICK_REQUIRE_FIXTURES();
  const std::vector<TransferPointer> events =
      CaptureImportService::importFileNow(testing::fixturesDir() / "captures" / "usbpcap-vendor-bulk.pcapng",
                                          CaptureImportLimits::standard())
          .events;
  ASSERT_GE(events.size(), 4u);
  SessionBuilder b;
  b.addCapture("Base", Role::baseline, {events.begin(), events.begin() + static_cast<std::ptrdiff_t>(events.size() / 4)});
  const UUID exp = b.addCapture("Exp", Role::experiment, events);
  for (std::size_t i = 0; i < events.size(); i += std::max<std::size_t>(1, events.size() / 5)) {
    b.observe(exp, i % 2 ? "Press" : "Release", events[i]->timestamp);
  }
  DiscoveryReport first = DE::analyze(b.session, b.loaded);
  DiscoveryReport second = DE::analyze(b.session, b.loaded);
  ASSERT_FALSE(first.candidates.empty());
  // Equal apart from the run's date and the log lines' and references' new ids.
  for (DiscoveryReport* r : {&first, &second}) {
    r->analyzedAt = Date{0};
    for (AnalysisLogLine& line : r->log) line.id = UUID{};
    for (CommandCandidate& c : r->candidates) {
      for (EvidenceReference& ref : c.references) ref.id = UUID{};
    }
  }
  EXPECT_EQ(first, second);
}

}  // namespace pollwick::analysis_run_test
