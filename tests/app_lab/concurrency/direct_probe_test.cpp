// Direct probe runs on their own thread, with the probe's real requests on
// the simulated bus: refused starts, the finish line's counts, activity
// entry by entry, cancelling, removals of the probed and of another device,
// and a session trashed while its probe runs.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../direct_analysis_world.hpp"
#include "../lab_devices.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick::direct_probe_test {
namespace fs = std::filesystem;
using testing::ConsoleLine;
using Level = ConsoleEntry::Level;

class DirectProbeRuns : public testing::DirectAnalysisWorld {};

TEST_F(DirectProbeRuns, StartsAreRefusedWithoutASessionWhileRunningAndForAnAbsentDevice) {
  startHeld();
  EXPECT_FALSE(lab().startDirectAnalysis());
  EXPECT_TRUE(consoleLines().empty());

  const DirectAnalysisSession absent = lab().createDirectSession(testing::listedDevice(9, "Gone", 0x0009));
  EXPECT_FALSE(lab().startDirectAnalysis(absent.id));
  EXPECT_EQ(consoleLines().back(),
            (ConsoleLine{Level::warning, "1209:0009 isn't connected. Connect it, then start the analysis."}));
  EXPECT_FALSE(lab().probeRunning());
  EXPECT_EQ(lab().probeSessionID(), std::nullopt);

  // No id, or an id no session has: the current session.
  const USBDevice widget = testing::connect(world(), testing::widgetBuilder().build());
  const DirectAnalysisSession present = lab().createDirectSession(widget);
  const auto gate = startHeldRun(UUID::random());
  EXPECT_TRUE(lab().probeRunning());
  EXPECT_EQ(lab().probeSessionID(), present.id);
  EXPECT_EQ(consoleLines().back(),
            (ConsoleLine{Level::request, "Direct Analysis started on Widget: standard requests and IN reads only; "
                                         "nothing is written to the device."}));
  const std::size_t lines = consoleLines().size();
  EXPECT_FALSE(lab().startDirectAnalysis());
  EXPECT_FALSE(lab().startDirectAnalysis(absent.id));
  EXPECT_EQ(consoleLines().size(), lines);
  finish(gate);
  EXPECT_FALSE(lab().probeRunning());
  EXPECT_EQ(lab().probeSessionID(), std::nullopt);
}

// The widget answers the standard requests but GET_STATUS of the device,
// which times out; bulk IN 0x81 gives data and then times out, interrupt IN
// 0x83 stalls (and is read no more).
TEST_F(DirectProbeRuns, RunsAreStoredWithTheirCountsAndActivityEntryByEntry) {
  startHeld();
  const USBDevice widget = testing::connect(world(), testing::widgetBuilder().build());
  world().bus->queueIn(widget.id, testing::kBulkIn, Bytes{1, 2, 3});
  world().bus->queueIn(widget.id, testing::kInterruptIn, Bytes{}, {}, IOReturn::pipeStalled);
  world().bus->onControl(widget.id, SetupMatch{0x80, 0, std::nullopt, std::nullopt}, ControlReply{IOReturn::timeout});
  const DirectAnalysisSession session = lab().createDirectSession(widget);

  auto gate = startHeldRun(std::nullopt);
  // The options a run took are its own.
  lab().directOptions.set(DirectProbeOptions::make(true, true, 100, 1, false));
  // The first entry arrives while the run goes on.
  EXPECT_TRUE(lab().probeLiveActivity().empty());
  world().world->runReady();
  EXPECT_EQ(lab().probeLiveActivity().size(), 1u);
  gate->release();
  lab().waitForProbe();
  // Every entry is its own task: none is merged into a later one.
  world().world->runReady();
  ASSERT_EQ(lab().currentDirectSession()->runs.size(), 1u);
  const DirectProbeRun run = lab().currentDirectSession()->runs.back();
  EXPECT_EQ(lab().probeLiveActivity(), run.activity);
  EXPECT_EQ(run.options.readAttempts, 2);
  EXPECT_FALSE(run.cancelled);
  EXPECT_EQ(DirectAnalysisSession::load(sessionFile(session.id)).runs.back(), run);
  EXPECT_EQ(consoleLines().back(),
            (ConsoleLine{Level::info, "Direct Analysis finished: 25 steps, 24 transfers by Pollwick, 1 read timeout."}));

  // Cancelled: the run is stored all the same, and said at warning.
  gate = startHeldRun(session.id);
  EXPECT_TRUE(lab().probeLiveActivity().empty());
  lab().cancelDirectAnalysis();
  finish(gate);
  const auto runs = lab().currentDirectSession()->runs;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs.back().cancelled);
  EXPECT_EQ(runs.back().activity.back().detail, "Stopped before every step ran.");
  EXPECT_EQ(consoleLines().back(),
            (ConsoleLine{Level::warning, fmt::format("Direct Analysis finished: {}, {} by Pollwick, 0 read timeouts.",
                                                     countedText(static_cast<std::int64_t>(runs.back().steps.size()),
                                                                 "step", "steps"),
                                                     countedText(static_cast<std::int64_t>(runs.back().transfers.size()),
                                                                 "transfer", "transfers"))}));
}

// A removal stops the probe of the removed device's session, whichever
// session is current; the note goes to the current session only.
TEST_F(DirectProbeRuns, RemovalsStopTheProbedDevicesRunAndNoteTheCurrentSession) {
  startHeld();
  const USBDevice widget = testing::connect(world(), testing::widgetBuilder().build());
  const USBDevice keys = testing::connect(world(), testing::keyboardDevice());
  const DirectAnalysisSession probed = lab().createDirectSession(widget);
  const DirectAnalysisSession current = lab().createDirectSession(keys);

  // Another session's device goes: the probe runs on.
  auto gate = startHeldRun(probed.id);
  disconnect(keys);
  finish(gate);
  const auto stored = [&](const UUID& id) {
    for (const auto& s : lab().directSessions()) {
      if (s.id == id) return s;
    }
    return DirectAnalysisSession{};
  };
  ASSERT_EQ(stored(probed.id).runs.size(), 1u);
  EXPECT_FALSE(stored(probed.id).runs.back().cancelled);
  ASSERT_EQ(stored(current.id).connection.size(), 1u);
  const ActivityEntry note = stored(current.id).connection.back();
  EXPECT_EQ(note.kind, ActivityKind::disconnected);
  EXPECT_EQ(note.title, "Keys");
  EXPECT_EQ(note.detail, "Linux reported the device was removed.");

  // The probed device goes: the run stops, though its session isn't current.
  gate = startHeldRun(probed.id);
  disconnect(widget);
  finish(gate);
  ASSERT_EQ(stored(probed.id).runs.size(), 2u);
  EXPECT_TRUE(stored(probed.id).runs.back().cancelled);
  EXPECT_TRUE(stored(probed.id).connection.empty());
  EXPECT_EQ(stored(current.id).connection.size(), 1u);
  EXPECT_EQ(consoleLines().back().first, Level::warning);

  // A registry ID no longer listed adds nothing.
  disconnect(keys);
  EXPECT_EQ(stored(current.id).connection.size(), 1u);
}

TEST_F(DirectProbeRuns, ASessionTrashedWhileItsProbeRunsDropsTheRun) {
  startHeld();
  const USBDevice widget = testing::connect(world(), testing::widgetBuilder().build());
  const DirectAnalysisSession session = lab().createDirectSession(widget);
  const auto gate = startHeldRun(session.id);
  lab().trashDirectSession(session.id);
  finish(gate);
  EXPECT_TRUE(lab().directSessions().empty());
  EXPECT_FALSE(fs::exists(sessionFile(session.id)));
  EXPECT_FALSE(lab().probeRunning());
  EXPECT_EQ(linesStartingWith("Direct Analysis finished: "), 1u);
}

}  // namespace pollwick::direct_probe_test
