// The direct-analysis workspace's rules without widgets: the toolbar's
// enabling, the export names and the save line, the sidebar's rows, the
// session header, the stage ladder's cells (inverted for the vendor
// protocol) and the probe results' cells, interface blocks and sentences,
// with the texts adapted to Linux.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/app_direct/direct_rules.hpp"
#include "pollwick/app_direct/direct_workspace.hpp"
#include "pollwick/probe/direct_probe.hpp"

namespace pollwick::direct_rules_test {

using namespace direct_pane;

DirectAnalysisSession session(std::uint16_t vid, std::uint16_t pid, std::string name = "Keys — Direct Analysis 1") {
  return DirectAnalysisSession::make(UUID::random(), std::move(name), vid, pid, "Keys", false,
                                     Date::fromUnixSeconds(1'797'460'000));
}

DirectProbeRun runWithStages(std::vector<StageResult> stages) {
  DirectProbeRun run(UUID::random(), Date::fromUnixSeconds(1'797'460'000), DirectProbeOptions{}, {});
  run.stages = std::move(stages);
  return run;
}

TEST(DirectToolbar, EnablingFollowsTheSessionItsDeviceItsRunsAndTheRunningProbe) {
  struct Case {
    const char* name;
    ToolbarInputs in;
    ToolbarState expected;
  };
  // showsStart, start, options, send, export, save
  const std::vector<Case> cases = {
      {"no session", {false, false, false, false}, {true, false, true, false, false, false}},
      {"no session, running", {false, false, false, true}, {false, false, false, false, false, false}},
      {"device absent", {true, false, false, false}, {true, false, true, false, false, true}},
      {"no runs", {true, true, false, false}, {true, true, true, false, false, true}},
      {"with runs", {true, true, true, false}, {true, true, true, true, true, true}},
      {"running with runs", {true, true, true, true}, {false, false, false, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toolbarState(c.in), c.expected);
  }
}

TEST(DirectToolbar, ExportNamesKeepLeadingZerosAndSaveSaysHowItWent) {
  EXPECT_EQ(markdownFileName(session(0x1A2B, 0x3C4D)), "direct-analysis-1A2B-3C4D.md");
  EXPECT_EQ(markdownFileName(session(0x0001, 0x00AB)), "direct-analysis-0001-00AB.md");
  EXPECT_EQ(sessionFileName(), "direct-analysis.pollwickdirect");
  EXPECT_EQ(saveLine("Keys & Co", std::nullopt), (ConsoleLine{false, "Saved Keys & Co."}));
  EXPECT_EQ(saveLine("Keys", std::string("Not a directory")), (ConsoleLine{true, "Couldn't save Keys: Not a directory"}));
  EXPECT_EQ(trashMessage("Keys"),
            "Keys: its runs and LED observations are removed. Command Discovery sessions it fed are kept.");
  EXPECT_NE(std::string(emptyMessage()).find("what this computer can learn"), std::string::npos);
  EXPECT_EQ(checkNextTitle(), "What This Computer Can Check Next");
}

TEST(DirectSidebar, HubsAreLeftOutAndRowsSayTheirIDsAndCounts) {
  USBDevice hub;
  hub.id = 1;
  hub.vendorID = Observed<std::uint16_t>(0x1209);
  hub.productID = Observed<std::uint16_t>(0x0009);
  hub.deviceClass = Observed<std::uint8_t>(9);
  USBDevice classless;
  classless.id = 2;
  classless.productID = Observed<std::uint16_t>(0x3C4D);
  classless.product = Observed<std::string>("Reader\nLine");
  USBDevice keys;
  keys.id = 3;
  keys.vendorID = Observed<std::uint16_t>(0x1A2B);
  keys.productID = Observed<std::uint16_t>(0x3C4D);
  keys.deviceClass = Observed<std::uint8_t>(0);
  const auto rows = sidebarDevices(std::vector<USBDevice>{hub, classless, keys},
                                   [](const USBDevice& d) { return d.id == 3; });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].device.id, 2u);
  EXPECT_EQ(rows[0].title, classless.displayName());
  EXPECT_EQ(rows[0].subtitle, "????:3C4D");
  EXPECT_EQ(rows[1].subtitle, "1A2B:3C4D · Biometric");
  EXPECT_TRUE(sidebarDevices(std::vector<USBDevice>{hub}, [](const USBDevice&) { return false; }).empty());

  DirectAnalysisSession s = session(0x1A2B, 0x3C4D, "Keys <b>1</b>");
  s.runs.resize(2);
  s.observations.resize(1);
  const auto sessions = sidebarSessions({s, session(1, 2)});
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].title, "Keys <b>1</b>");
  EXPECT_EQ(sessions[0].subtitle, "1A2B:3C4D · 2 runs · 1 observation");
  EXPECT_EQ(sessions[1].subtitle, "0001:0002 · 0 runs · 0 observations");
}

TEST(DirectHeader, SaysTheConnectionTheBadgeAndTheNewestRun) {
  DirectAnalysisSession s = session(0x1209, 0x0002);
  HeaderState h = headerState(s, false);
  EXPECT_EQ(h.symbol, "cable.connector.slash");
  EXPECT_EQ(h.symbolTone, Tone::secondary);
  EXPECT_EQ(h.title, "Keys");
  EXPECT_EQ(h.subtitle, "1209:0002 · Not connected");
  EXPECT_FALSE(h.biometric);
  EXPECT_EQ(h.lastRun, std::nullopt);

  s.isBiometricDevice = true;
  s.runs.push_back(runWithStages({}));
  s.runs.push_back(runWithStages({}));
  s.runs.back().startedAt = Date::fromUnixSeconds(1'797'470'000);
  h = headerState(s, true);
  EXPECT_EQ(h.symbol, "cable.connector");
  EXPECT_EQ(h.symbolTone, Tone::green);
  EXPECT_EQ(h.subtitle, "1209:0002 · Connected");
  EXPECT_TRUE(h.biometric);
  EXPECT_EQ(h.lastRun, Date::fromUnixSeconds(1'797'470'000));
  EXPECT_EQ(lastRunText("17/12/2026, 10:00:00"), "Last run 17/12/2026, 10:00:00");
}

TEST(StageLadder, SymbolsByStateReadInvertedForTheVendorProtocol) {
  struct Case {
    DirectStage stage;
    StageState state;
    const char* symbol;
    Tone tone;
  };
  const std::vector<Case> cases = {
      {DirectStage::deviceDetected, StageState::yes, "checkmark.circle.fill", Tone::green},
      {DirectStage::interfaceAccessible, StageState::no, "xmark.circle", Tone::secondary},
      {DirectStage::inDataReceived, StageState::notTested, "circle.dotted", Tone::secondary},
      {DirectStage::vendorProtocolUnknown, StageState::yes, "questionmark.circle.fill", Tone::orange},
      {DirectStage::vendorProtocolUnknown, StageState::no, "checkmark.circle.fill", Tone::green},
      {DirectStage::vendorProtocolUnknown, StageState::notTested, "circle.dotted", Tone::secondary},
      {DirectStage::ledCommandVerified, StageState::no, "xmark.circle", Tone::secondary},
  };
  for (const Case& c : cases) {
    const auto cells = ladderCells({StageResult{c.stage, c.state, "why\nnot"}});
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0], (LadderCell{c.symbol, c.tone, std::string(title(c.stage)), "why\nnot"}));
  }
  // The order given, duplicates kept; nothing for nothing.
  const auto twice = ladderCells({{DirectStage::ledCommandVerified, StageState::yes, ""},
                                  {DirectStage::deviceDetected, StageState::yes, ""},
                                  {DirectStage::deviceDetected, StageState::no, ""}});
  ASSERT_EQ(twice.size(), 3u);
  EXPECT_EQ(twice[0].title, "LED Command Verified");
  EXPECT_EQ(twice[2].symbol, "xmark.circle");
  EXPECT_TRUE(ladderCells({}).empty());
}

TEST(ProbeResults, StepCellsByKindAndOutcome) {
  DirectProbeRun run = runWithStages({});
  const auto step = [](ProbeStepKind kind, ProbeStepOutcome outcome, std::int64_t requested, std::int64_t received,
                       std::int32_t ioReturn) {
    ProbeStep s;
    s.id = UUID::random();
    s.name = "GET_DESCRIPTOR <Device>";
    s.kind = kind;
    s.outcome = outcome;
    s.requested = requested;
    s.received = received;
    s.ioReturn = ioReturn;
    return s;
  };
  run.steps = {step(ProbeStepKind::osCache, ProbeStepOutcome::data, 0, 18, 0),
               step(ProbeStepKind::control, ProbeStepOutcome::zeroLength, 2, 2, 0),
               step(ProbeStepKind::bulkIn, ProbeStepOutcome::stall, 64, 0, static_cast<std::int32_t>(0xE000404F)),
               step(ProbeStepKind::interruptIn, ProbeStepOutcome::denied, 8, 0, -1),
               step(ProbeStepKind::control, ProbeStepOutcome::timeout, 2, 0, 0),
               step(ProbeStepKind::control, ProbeStepOutcome::notSupported, 2, 0, 0)};
  const auto rows = stepRows(run);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].id, run.steps[0].id);
  EXPECT_EQ(rows[0].step, "GET_DESCRIPTOR <Device>");
  EXPECT_EQ(rows[0].method, "Kernel Cache");
  EXPECT_EQ(rows[0].bytes, "18");
  EXPECT_EQ(rows[0].status, "");  // success: nothing to read
  EXPECT_EQ(rows[0].resultTone, Tone::primary);
  EXPECT_EQ(rows[1].method, "Control (EP0)");
  EXPECT_EQ(rows[1].result, "Zero-Length Response");
  EXPECT_EQ(rows[1].bytes, "2 / 2");
  EXPECT_EQ(rows[1].resultTone, Tone::primary);
  EXPECT_EQ(rows[2].method, "Bulk IN");
  EXPECT_EQ(rows[2].result, "STALL");
  EXPECT_EQ(rows[2].resultTone, Tone::orange);
  EXPECT_EQ(rows[2].bytes, "0 / 64");
  // A failure shows what its status code means, never the code itself.
  EXPECT_EQ(rows[2].status, "The device stalled the request (it doesn't support it).");
  EXPECT_EQ(rows[3].method, "Interrupt IN");
  EXPECT_EQ(rows[3].result, "Access Denied");
  EXPECT_EQ(rows[3].resultTone, Tone::red);
  EXPECT_EQ(rows[4].resultTone, Tone::orange);
  EXPECT_EQ(rows[5].resultTone, Tone::red);
  EXPECT_TRUE(stepRows(runWithStages({})).empty());
}

TEST(ProbeResults, InterfaceBlocksNameClassKernelDriversAndPipes) {
  DirectProbeRun run = runWithStages({});
  InterfaceAccess bare;
  bare.number = 1;
  bare.reason = "Claimed";
  bare.opened = true;
  InterfaceAccess hid;
  hid.number = 0;
  hid.interfaceClass = 3;
  hid.owners = {"usbhid", "x"};
  hid.reason = "Held by usbhid";
  hid.pipes = {ProbePipe{0x81, TransferType::interrupt, 8, 10}, ProbePipe{0x02, TransferType::bulk, 64, 0}};
  run.interfaces = {bare, hid};
  const auto blocks = interfaceBlocks(run);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], (InterfaceBlock{"Interface 1", true, "Claimed", std::nullopt, std::nullopt}));
  EXPECT_EQ(blocks[1], (InterfaceBlock{"Interface 0 · Class 0x03", false, "Held by usbhid",
                                       std::string("Kernel driver: usbhid, x"),
                                       std::string("0x81 Interrupt 8 · 0x02 Bulk 64")}));
}

TEST(ProbeResults, SentencesFollowTheInDataAndInterfaceStages) {
  const std::string noIn = "No IN data was received, so the response format of the device is unknown.";
  const std::string longer =
      "Try a longer read timeout in Probe Options. A silent IN pipe usually means the device waits for a command.";
  const std::string quit =
      "Quit other apps that may use the device (the vendor's software), then run again; an interface held by a "
      "kernel driver or another program can't be claimed.";
  const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  struct Case {
    const char* name;
    std::vector<StageResult> stages;
    bool unknownIn, advisesLonger, advisesQuit;
  };
  const std::vector<Case> cases = {
      {"no stages", {}, true, false, false},
      {"in notTested", {{DirectStage::inDataReceived, StageState::notTested, ""}}, true, false, false},
      {"in no", {{DirectStage::inDataReceived, StageState::no, ""}}, true, true, false},
      {"in yes", {{DirectStage::inDataReceived, StageState::yes, ""}}, false, false, false},
      {"interface notTested", {{DirectStage::interfaceAccessible, StageState::notTested, ""}}, true, false, false},
      {"interface no", {{DirectStage::interfaceAccessible, StageState::no, ""}}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DirectProbeRun run = runWithStages(c.stages);
    const auto unknown = unknownSentences(run);
    const auto next = checkNextSentences(run);
    EXPECT_EQ(has(unknown, noIn), c.unknownIn);
    EXPECT_EQ(has(next, longer), c.advisesLonger);
    EXPECT_EQ(has(next, quit), c.advisesQuit);
    // The vendor protocol, the LED sentence and the three limitations, always.
    EXPECT_EQ(unknown.size(), c.unknownIn ? 6u : 5u);
    EXPECT_EQ(unknown[unknown.size() - 3], DirectProbe::standardLimitations()[0]);
    EXPECT_EQ(next.size(), 3u + (c.advisesLonger ? 1 : 0) + (c.advisesQuit ? 1 : 0));
    for (const auto& line : next) EXPECT_EQ(line.find("macOS"), std::string::npos) << line;
  }
}

TEST(ProbeOptionsForm, LabelsSayTheValues) {
  EXPECT_EQ(options_form::timeoutLabel(500), "Read timeout: 500 ms");
  EXPECT_EQ(options_form::attemptsLabel(2), "Reads per IN pipe: 2");
}

}  // namespace pollwick::direct_rules_test
