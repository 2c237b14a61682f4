// The Lab's background work with its real threads: discovery analyses (one
// at a time, their inputs taken at the start, cancelled between phases, a
// session changed or trashed while the engine runs) and an import cancelled
// while the reader reads. The engine and the reader are the real ones,
// wrapped to wait at a progress report until the test lets them go on.

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../lab_world.hpp"
#include "pollwick/capture_files/usbpcap_writer.hpp"
#include "pollwick/discovery_engine/discovery_engine.hpp"
#include "text_files.hpp"

namespace pollwick::lab_background_test {
namespace fs = std::filesystem;
using testing::ConsoleLine;
using testing::labCapture;
using testing::labTransfer;
using Level = ConsoleEntry::Level;
constexpr auto IN = TransferDirection::deviceToHost;
constexpr auto OUT = TransferDirection::hostToDevice;

// Where background work waits: it says it has arrived, then waits until it
// is let go or asked to stop.
class Gate {
 public:
  void arrive(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return open_; });
  }
  void awaitArrival() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_; });
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool arrived_ = false;
  bool open_ = false;
};

class LabBackground : public testing::LabWorldTest {
 protected:
  // The real engine, waiting at the gate once it reports `at`; it records
  // which captures it was given.
  void startHeldAt(double at) {
    start([this, at](LabEnvironment& e) {
      e.analyze = [this, at](const DiscoverySession& session, const Lab::TransfersByCapture& transfers,
                             const std::function<void(double)>& progress, std::stop_token stop) {
        engineCaptures_ = transfers.size();
        return DiscoveryEngine::analyze(
            session, transfers,
            [&](double fraction) {
              progress(fraction);
              if (fraction == at) gate_.arrive(stop);
            },
            stop);
      };
    });
  }

  // A session with three captures (the last one deleted) and five
  // observations on its experiment capture.
  DiscoverySession sessionWithCaptures(const std::string& name) {
    std::optional<DiscoverySession> made;
    lab().createDiscoverySession(name, std::nullopt, "", [&](const DiscoverySession& s) { made = s; });
    std::vector<Lab::SavedCapture> captures;
    for (int i = 0; i < 3; ++i) {
      std::vector<TransferPointer> events;
      for (int k = 0; k < 5; ++k) {
        events.push_back(labTransfer(2 * k + 1, k + 0.1, "A", 0x02, OUT, {0xAA, static_cast<std::uint8_t>(i)}));
        events.push_back(labTransfer(2 * k + 2, k + 0.2, "A", 0x81, IN, {0x01}));
      }
      captures.push_back(labCapture(name + std::to_string(i), events));
      lab().storeCapture(captures.back(), false);
      lab().addCaptureToDiscoverySession(captures.back()->id, made->id,
                                         i == 0 ? SessionCaptureRole::baseline : SessionCaptureRole::experiment);
    }
    DiscoverySession session = *lab().currentDiscoverySession();
    for (int k = 0; k < 5; ++k) {
      session.events.push_back(ObservationEvent::make(UUID::random(), captures[1]->id, ObservationKind::ledOnObserved,
                                                      "LED on", k + 0.15, 0, "", Date::fromUnixSeconds(0),
                                                      std::nullopt));
    }
    lab().saveDiscoverySession(session);
    lab().deleteCapture(captures[2]->id);
    return *lab().currentDiscoverySession();
  }

  std::vector<std::string> logTexts() {
    std::vector<std::string> out;
    for (const AnalysisLogLine& line : lab().discoveryLog()) {
      out.push_back(std::string(rawValue(line.level)) + " " + line.message);
    }
    return out;
  }
  static fs::path sessionFile(const UUID& id) { return folder("Discovery") / (id.text() + ".pollwickdiscovery"); }

  Gate gate_;
  std::size_t engineCaptures_ = 0;
};

TEST_F(LabBackground, ARunTakesItsInputsAtTheStartAndRecordsItsReport) {
  startHeldAt(0.5);
  const DiscoverySession other = sessionWithCaptures("other");
  const DiscoverySession session = sessionWithCaptures("S");
  lab().runDiscoveryAnalysis(UUID::random());
  EXPECT_FALSE(lab().analysisRunning());
  EXPECT_TRUE(lab().discoveryLog().empty());

  lab().runDiscoveryAnalysis(session.id);
  lab().runDiscoveryAnalysis(other.id);  // while one runs: ignored
  EXPECT_TRUE(lab().analysisRunning());
  EXPECT_EQ(lab().analysisProgress(), 0.0);
  EXPECT_EQ(logTexts(), std::vector<std::string>{"info Analysis started: 3 captures, 5 observations."});

  // Changed while the engine works: the change stays, the report does not
  // see it.
  gate_.awaitArrival();
  DiscoverySession changed = *lab().currentDiscoverySession();
  changed.events.push_back(ObservationEvent::make(UUID::random(), changed.captures[1].id, ObservationKind::other,
                                                  "Later", 9, 0, "", Date::fromUnixSeconds(0), std::nullopt));
  lab().saveDiscoverySession(changed);
  gate_.open();
  settle();
  EXPECT_EQ(engineCaptures_, 2u);
  EXPECT_FALSE(lab().analysisRunning());
  EXPECT_EQ(lab().analysisProgress(), 1.0);
  ASSERT_EQ(lab().discoveryReports().count(session.id), 1u);
  const DiscoveryReport& report = lab().discoveryReports().at(session.id);
  EXPECT_FALSE(report.candidates.empty());
  const std::vector<std::string> log = logTexts();
  ASSERT_EQ(log.size(), 1 + report.log.size());
  EXPECT_EQ(log.back(), "done " + report.log.back().message);
  const DiscoverySession after = *lab().currentDiscoverySession();
  EXPECT_EQ(after.lastAnalyzedAt, report.analyzedAt);
  EXPECT_EQ(after.candidateNumbers.size(), report.candidates.size());
  EXPECT_EQ(after.events.size(), 6u);
  EXPECT_EQ(lab().discoverySessions()[0].id, session.id) << "kept its place";
  const DiscoverySession written = DiscoverySession::load(sessionFile(session.id));
  EXPECT_EQ(written.events.size(), 6u);
  EXPECT_EQ(written.candidateNumbers, after.candidateNumbers);
  EXPECT_TRUE(written.lastAnalyzedAt.has_value());
  EXPECT_TRUE(consoleLines().size() == 2) << "nothing of a run reaches the console";
}

TEST_F(LabBackground, ACancelBetweenPhasesEndsTheRunWithoutAReport) {
  startHeldAt(0.25);
  const DiscoverySession session = sessionWithCaptures("S");
  lab().runDiscoveryAnalysis(session.id);
  gate_.awaitArrival();
  lab().cancelDiscoveryAnalysis();
  settle();
  EXPECT_EQ(logTexts(), (std::vector<std::string>{"info Analysis started: 3 captures, 5 observations.",
                                                  "warning Analysis cancelled."}));
  EXPECT_TRUE(lab().discoveryReports().empty());
  EXPECT_FALSE(lab().analysisRunning());
  EXPECT_EQ(*lab().currentDiscoverySession(), session) << "not saved";
  EXPECT_EQ(lab().analysisProgress(), 0.25);
}

TEST_F(LabBackground, ASessionTrashedDuringItsRunStaysGone) {
  startHeldAt(0.5);
  const DiscoverySession session = sessionWithCaptures("S");
  lab().runDiscoveryAnalysis(session.id);
  gate_.awaitArrival();
  lab().trashDiscoverySession(session.id);
  gate_.open();
  settle();
  EXPECT_FALSE(lab().analysisRunning());
  EXPECT_TRUE(lab().discoverySessions().empty());
  EXPECT_FALSE(fs::exists(sessionFile(session.id)));
  EXPECT_EQ(lab().discoveryReports().count(session.id), 1u);
}

TEST_F(LabBackground, AnImportCancelledWhileTheReaderReadsSaysSo) {
  start([this](LabEnvironment& e) {
    e.readCaptureFile = [this](const fs::path& file, CaptureImportLimits limits,
                               const std::function<void(double)>& progress, std::stop_token stop) {
      return CaptureImportService::importFileNow(
          file, limits,
          [&](double fraction) {
            progress(fraction);
            gate_.arrive(stop);
          },
          stop);
    };
  });
  // Enough packets for the reader to report progress before its last check.
  std::vector<TransferPointer> transfers;
  for (int i = 0; i < 1500; ++i) transfers.push_back(labTransfer(i + 1, i * 0.001, "A", 0x81, IN, {1, 2}));
  const Bytes bytes = USBPcapWriter::write(transfers, "");
  const fs::path file = xdg_.root() / "held.pcapng";
  testing::writeFileText(file, std::string(bytes.begin(), bytes.end()));
  lab().importCaptureFile(file, std::nullopt, SessionCaptureRole::experiment);
  gate_.awaitArrival();
  lab().cancelImport();
  settle();
  EXPECT_EQ(consoleLines(), (std::vector<ConsoleLine>{{Level::warning, "Import of held.pcapng was cancelled."}}));
  EXPECT_TRUE(lab().sessions().empty());
  EXPECT_FALSE(lab().importRunning());
  EXPECT_EQ(lab().importName(), std::nullopt);
}

}  // namespace pollwick::lab_background_test
