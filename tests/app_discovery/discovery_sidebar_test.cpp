// The discovery sidebar, capture editor, event rows, observation sheet and
// report export without their widgets: row texts, the event order, target
// device switches, the sheet's prefill and commit, the changes made on the
// Lab's current copy of a session, and the export's differences, file names
// and renderings.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../app_lab/lab_world.hpp"
#include "pollwick/app_discovery/capture_editor.hpp"
#include "pollwick/app_discovery/discovery_sidebar.hpp"
#include "pollwick/app_discovery/discovery_workspace.hpp"
#include "pollwick/app_discovery/observation_form.hpp"
#include "pollwick/app_discovery/report_export.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/xdg_folders.hpp"

namespace pollwick::discovery_sidebar_test {

using namespace discovery_pane;
using testing::labCapture;
using testing::labTransfer;

SessionCapture capture(const UUID& id, SessionCaptureRole role, std::string label, double offset = 0) {
  SessionCapture c;
  c.id = id;
  c.role = role;
  c.label = std::move(label);
  c.sourceFileName = "led.pcapng";
  c.transferCount = 42;
  c.eventTimeOffset = offset;
  return c;
}

ObservationEvent event(const UUID& captureID, double t, std::string label = "LED On Observed", double correction = 0) {
  ObservationEvent e;
  e.id = UUID::random();
  e.captureID = captureID;
  e.kind = ObservationKind::ledOnObserved;
  e.label = std::move(label);
  e.timestamp = t;
  e.correction = correction;
  return e;
}

TEST(DiscoverySidebarTexts, DeviceLineLeavesOutEmptyPartsAndTheDash) {
  struct Case {
    const char* name;
    std::string device;
    std::optional<std::uint16_t> vid, pid;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"neither", "", std::nullopt, std::nullopt, ""},
      {"VID:PID only", "", 0x1209, 0x0001, "1209:0001"},
      {"one ID only", "Keyboard", 0x1209, std::nullopt, "Keyboard"},
      {"both", "Keyboard", 0x046d, 0xc31c, "Keyboard · 046D:C31C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoverySession s;
    s.deviceName = c.device;
    s.vendorID = c.vid;
    s.productID = c.pid;
    EXPECT_EQ(deviceLine(s), c.expected);
  }
}

TEST(DiscoverySidebarTexts, CaptureAndEventDetailTexts) {
  const UUID id = UUID::random();
  EXPECT_EQ(captureDetailText(capture(id, SessionCaptureRole::experiment, "A")), "led.pcapng · 42");
  EXPECT_EQ(captureDetailText(capture(id, SessionCaptureRole::experiment, "A", -0.3)), "led.pcapng · 42 · -0.30 s");
  EXPECT_EQ(captureDetailText(capture(id, SessionCaptureRole::experiment, "A", 0.25)), "led.pcapng · 42 · +0.25 s");

  DiscoverySession s;
  s.captures = {capture(id, SessionCaptureRole::experiment, "Capture A", 0.1)};
  struct Case {
    ObservationEvent e;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {event(id, 12.5, "x", -0.2), "Capture A · 12.400 s (-0.20)"},
      {event(id, 12.5), "Capture A · 12.600 s"},
      {event(id, 1.13456), "Capture A · 1.235 s"},
      {event(id, 1.0, "x", 0.126), "Capture A · 1.226 s (+0.13)"},
      {event(UUID::random(), 12.5, "x", 0.5), "? · 13.000 s (+0.50)"},
  };
  for (const Case& c : cases) EXPECT_EQ(eventDetailText(s, c.e), c.expected);

  EvidenceReference r;
  r.captureLabel = "Capture A";
  r.transferID = 1234;
  EXPECT_EQ(pinnedTitle(r), "Capture A #1234");
}

TEST(DiscoverySidebarTexts, EventsSortByCaptureLabelBytesThenTimeStably) {
  const UUID a = UUID::random();
  const UUID b = UUID::random();
  const UUID lower = UUID::random();
  DiscoverySession s;
  s.captures = {capture(b, SessionCaptureRole::experiment, "Capture B"),
                capture(a, SessionCaptureRole::experiment, "Capture A"),
                capture(lower, SessionCaptureRole::experiment, "capture a")};
  s.events = {event(b, 1.0),               // 0
              event(a, 9.0),               // 1
              event(lower, 0.5),           // 2: lower case sorts after upper case
              event(UUID::random(), 50),   // 3: a missing capture comes first
              event(a, 2.0, "first tie"),  // 4
              event(a, 2.0, "second tie"), // 5
              event(UUID::random(), 1)};   // 6
  EXPECT_EQ(sortedEventIndices(s), (std::vector<std::size_t>{6, 3, 4, 5, 1, 0, 2}));
}

TEST(CaptureEditorTargets, SwitchesStoreTheEmptyListForEveryDevice) {
  using Keys = std::vector<std::string>;
  const Keys two = {"A", "B"};
  const Keys three = {"A", "B", "C"};
  struct Case {
    const char* name;
    Keys selected;
    Keys inFile;
    std::string key;
    bool on;
    Keys expected;
  };
  const std::vector<Case> cases = {
      {"all on, B off", {}, two, "B", false, {"A"}},
      {"B on again", {"A"}, two, "B", true, {}},
      {"the only one on, off", {"A"}, two, "A", false, {}},
      {"B and C on, A on", {"B", "C"}, three, "A", true, {}},
      {"all on, A off", {}, three, "A", false, {"B", "C"}},
      {"sorted as bytes", {"b"}, {"B", "a", "b"}, "B", true, {"B", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(switchTargetDevice(c.selected, c.inFile, c.key, c.on), c.expected);
  }
  EXPECT_TRUE(targetDeviceOn({}, "A"));
  EXPECT_TRUE(targetDeviceOn({"A"}, "A"));
  EXPECT_FALSE(targetDeviceOn({"A"}, "B"));
}

TEST(ObservationKinds, EveryKindHasItsOwnSymbol) {
  std::set<std::string_view> symbols;
  for (ObservationKind k : allObservationKinds()) symbols.insert(symbolName(k));
  EXPECT_EQ(symbols.size(), 11u);
  EXPECT_EQ(symbolName(ObservationKind::ledOnObserved), "lightbulb.max");
  EXPECT_EQ(symbolName(ObservationKind::undetermined), "questionmark.circle");
}

TEST(ReportExportNames, SlashesBecomeDashesAndThePolicyTitleIsNamed) {
  EXPECT_EQ(reportFileName("A/B", ReportFormat::json), "A-B-discovery.json");
  EXPECT_EQ(reportFileName("A/B", ReportFormat::csv), "A-B-candidates.csv");
  EXPECT_EQ(reportFileName("A/B", ReportFormat::markdown), "A-B-discovery.md");
  EXPECT_EQ(reportFileName("A/B", ReportFormat::html), "A-B-discovery.html");
  EXPECT_EQ(exportedLine(PayloadExportPolicy::none),
            "Exported the Command Discovery report (No Payload Bytes (default)).");
}

class DiscoverySidebarTest : public testing::LabWorldTest {
 protected:
  DiscoverySession makeSession(const std::string& name) {
    lab().createDiscoverySession(name, std::nullopt, "");
    return *lab().currentDiscoverySession();
  }
  DiscoverySession stored(const UUID& id) {
    for (const DiscoverySession& s : lab().discoverySessions()) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no session";
    return {};
  }
  std::string fileText(const UUID& id) {
    std::ifstream in(folder("Discovery") / (id.text() + ".pollwickdiscovery"));
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // A saved capture attached to the session in that role.
  Lab::SavedCapture attach(const DiscoverySession& session, SessionCaptureRole role, std::vector<TransferPointer> events) {
    auto document = labCapture("Capture", std::move(events));
    lab().storeCapture(document, false);
    lab().addCaptureToDiscoverySession(document->id, session.id, role);
    return document;
  }
};

TEST_F(DiscoverySidebarTest, RowChangesActOnTheCurrentCopyInOneSaveAndNothingOnceTrashed) {
  DiscoverySession s = makeSession("LED");
  const auto kept = attach(s, SessionCaptureRole::experiment, {labTransfer(1, 0.5, "1209:0001", 0x01, TransferDirection::hostToDevice)});
  const auto removed = attach(s, SessionCaptureRole::experiment, {labTransfer(1, 0.5, "1209:0001", 0x01, TransferDirection::hostToDevice)});
  const ObservationEvent onKept = event(kept->id, 1);
  const ObservationEvent onRemoved = event(removed->id, 2);
  EvidenceReference pin;
  pin.id = UUID::random();
  pin.captureID = removed->id;
  lab().updateDiscoverySession(s.id, [&](DiscoverySession& d) {
    d.events = {onKept, onRemoved, event(removed->id, 3)};
    d.pinned = {pin};
  });
  const DiscoverySession shownCopy = stored(s.id);
  // A change made elsewhere after the view was built survives.
  lab().updateDiscoverySession(s.id, [](DiscoverySession& d) { d.purpose = "changed elsewhere"; });

  int saves = 0;
  Connection c = lab().discoverySessions.connectChange([&] { ++saves; });
  DiscoveryWorkspace workspace(*world().model);
  workspace.timelineCapture.set(removed->id);
  removeCaptureFromSession(lab(), shownCopy.id, removed->id);
  EXPECT_EQ(saves, 1);
  DiscoverySession now = stored(s.id);
  ASSERT_EQ(now.captures.size(), 1u);
  EXPECT_EQ(now.captures[0].id, kept->id);
  EXPECT_EQ(now.events, std::vector<ObservationEvent>{onKept});
  EXPECT_EQ(now.pinned.size(), 1u);
  EXPECT_EQ(now.purpose, "changed elsewhere");
  EXPECT_TRUE(isLoaded(lab(), removed->id));
  EXPECT_EQ(workspace.timelineCapture(), removed->id);
  EXPECT_NE(fileText(s.id).find("changed elsewhere"), std::string::npos);
  EXPECT_EQ(fileText(s.id).find(onRemoved.id.text()), std::string::npos);

  removePinnedReference(lab(), s.id, pin.id);
  EXPECT_TRUE(stored(s.id).pinned.empty());
  deleteEvent(lab(), s.id, onKept.id);
  EXPECT_TRUE(stored(s.id).events.empty());

  // The row's capture in the timeline; an event's capture in the inspector only.
  lab().discoveryTab.set(CommandDiscoveryTab::candidates);
  showCaptureInTimeline(workspace, kept->id);
  EXPECT_EQ(workspace.timelineCapture(), kept->id);
  EXPECT_EQ(lab().discoveryTab(), CommandDiscoveryTab::timeline);
  const auto selection = world().model->selection();
  showEventInTimeline(lab(), onRemoved);
  EXPECT_EQ(lab().inspectorCaptureID(), removed->id);
  EXPECT_EQ(world().model->selection(), selection);
  EXPECT_EQ(workspace.timelineCapture(), kept->id);
  EXPECT_EQ(lab().inspectorFocus(), std::nullopt);
  openCaptureInInspector(*world().model, kept->id);
  EXPECT_EQ(lab().inspectorCaptureID(), kept->id);
  EXPECT_EQ(world().model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::inspector));

  // Gone meanwhile: nothing saved.
  lab().trashDiscoverySession(s.id);
  saves = 0;
  removeCaptureFromSession(lab(), s.id, kept->id);
  deleteEvent(lab(), s.id, onKept.id);
  EXPECT_EQ(saves, 0);
}

TEST_F(DiscoverySidebarTest, CaptureEditorReadsTheLoadedFilesKeysAndSavesOntoTheCurrentCopy) {
  DiscoverySession s = makeSession("LED");
  const auto doc = attach(s, SessionCaptureRole::experiment,
                          {labTransfer(1, 0.5, "b-dev", 0x01, TransferDirection::hostToDevice),
                           labTransfer(2, 0.6, "B-dev", 0x01, TransferDirection::hostToDevice),
                           labTransfer(3, 0.7, "b-dev", 0x81, TransferDirection::deviceToHost)});
  const auto single = attach(s, SessionCaptureRole::baseline, {labTransfer(1, 0.5, "b-dev", 0x01, TransferDirection::hostToDevice)});
  s = stored(s.id);
  EXPECT_EQ(deviceKeysInFile(lab(), doc->id), (std::vector<std::string>{"B-dev", "b-dev"}));
  EXPECT_TRUE(deviceKeysInFile(lab(), UUID::random()).empty());
  EXPECT_FALSE(CaptureEditorForm(lab(), s.id, s.captures[1]).showsTargetDevices());

  CaptureEditorForm form(lab(), s.id, s.captures[0]);
  ASSERT_TRUE(form.showsTargetDevices());
  form.setTarget("b-dev", false);
  EXPECT_EQ(form.capture.deviceKeys, std::vector<std::string>{"B-dev"});
  form.capture.label = "";
  form.setOffset(std::numeric_limits<double>::quiet_NaN());
  form.setOffset(std::numeric_limits<double>::infinity());
  EXPECT_EQ(form.capture.eventTimeOffset, 0);
  form.stepOffset(-1);
  form.stepOffset(-1);
  EXPECT_NEAR(form.capture.eventTimeOffset, -0.10, 1e-12);

  // Another capture changed elsewhere while the editor is open.
  lab().updateDiscoverySession(s.id, [](DiscoverySession& d) { d.captures[1].condition = "idle"; });
  const std::string before = fileText(s.id);
  {
    CaptureEditorForm cancelled(lab(), s.id, s.captures[0]);
    cancelled.capture.label = "dropped";
  }
  EXPECT_EQ(fileText(s.id), before);
  form.save();
  const DiscoverySession now = stored(s.id);
  EXPECT_EQ(now.captures[0].label, "");
  EXPECT_EQ(now.captures[0].deviceKeys, std::vector<std::string>{"B-dev"});
  EXPECT_NEAR(now.captures[0].eventTimeOffset, -0.10, 1e-12);
  EXPECT_EQ(now.captures[1].condition, "idle");
  (void)single;

  // Gone meanwhile: Save changes nothing.
  lab().trashDiscoverySession(s.id);
  form.save();
  EXPECT_TRUE(lab().discoverySessions().empty());
}

TEST_F(DiscoverySidebarTest, ObservationSheetPrefillsFollowsTheKindAndCommitsInPlace) {
  DiscoverySession s = makeSession("LED");
  // No capture: nothing can be added.
  {
    ObservationForm empty(lab(), s, ObservationDraft{UUID::random(), std::nullopt, 0});
    EXPECT_EQ(empty.captureID, std::nullopt);
    EXPECT_FALSE(empty.canCommit());
  }
  const auto base = attach(s, SessionCaptureRole::baseline, {labTransfer(1, 0.5, "d", 0x01, TransferDirection::hostToDevice)});
  const auto exp = attach(s, SessionCaptureRole::experiment, {labTransfer(1, 0.5, "d", 0x01, TransferDirection::hostToDevice)});
  s = stored(s.id);

  ObservationForm adding(lab(), s, ObservationDraft{UUID::random(), std::nullopt, 2.5});
  EXPECT_EQ(adding.captureID, base->id);
  EXPECT_TRUE(adding.showsBaselineWarning());
  EXPECT_EQ(adding.label, "LED On Observed");
  EXPECT_EQ(adding.time(), 2.5);
  EXPECT_EQ(adding.header(), "Add Event");
  adding.captureID = exp->id;
  EXPECT_FALSE(adding.showsBaselineWarning());
  adding.label = "custom";
  adding.setKind(ObservationKind::ledOffObserved);
  EXPECT_EQ(adding.label, "LED Off Observed");
  adding.label = " \t ";
  EXPECT_FALSE(adding.canCommit());
  adding.label = "  Pressed\t";
  adding.stepCorrection(-1);
  EXPECT_NEAR(adding.correction(), -0.05, 1e-12);
  adding.setTime(std::numeric_limits<double>::quiet_NaN());
  adding.setCorrection(-std::numeric_limits<double>::infinity());
  EXPECT_EQ(adding.time(), 2.5);
  EXPECT_NEAR(adding.correction(), -0.05, 1e-12);
  adding.commit();
  ASSERT_EQ(stored(s.id).events.size(), 1u);
  const ObservationEvent first = stored(s.id).events[0];
  EXPECT_EQ(first.label, "Pressed");
  EXPECT_EQ(first.kind, ObservationKind::ledOffObserved);
  EXPECT_EQ(first.captureID, exp->id);

  // An event added elsewhere meanwhile stays; an edit keeps id, place and
  // creation date.
  ObservationEvent second = event(exp->id, 7);
  second.cause = ObservationCause::afterHostCommand;
  lab().updateDiscoverySession(s.id, [&](DiscoverySession& d) { d.events.push_back(second); });
  const ObservationEvent edited = stored(s.id).events[0];
  ObservationForm editing(lab(), s, ObservationDraft{UUID::random(), edited.captureID, edited.timestamp}, edited);
  EXPECT_EQ(editing.header(), "Edit Event");
  EXPECT_EQ(editing.commitTitle(), "Save");
  editing.setKind(ObservationKind::error);
  EXPECT_EQ(editing.label, "Pressed");
  editing.label = "";
  editing.setKind(ObservationKind::idle);
  EXPECT_EQ(editing.label, "Idle");
  editing.setTime(4);
  editing.note = "late";
  editing.commit();
  const DiscoverySession now = stored(s.id);
  ASSERT_EQ(now.events.size(), 2u);
  EXPECT_EQ(now.events[0].id, first.id);
  EXPECT_EQ(now.events[0].createdAt, first.createdAt);
  EXPECT_EQ(now.events[0].label, "Idle");
  EXPECT_EQ(now.events[0].timestamp, 4);
  EXPECT_EQ(now.events[0].note, "late");
  EXPECT_EQ(now.events[1], second);

  lab().trashDiscoverySession(s.id);
  editing.commit();
  EXPECT_TRUE(lab().discoverySessions().empty());
}

TEST_F(DiscoverySidebarTest, ExportComparesTheBaselineWithEachLoadedExperimentInOrder) {
  DiscoverySession s = makeSession("A/B");
  EXPECT_EQ(gatherReportExport(lab(), PayloadExportPolicy::none), std::nullopt);  // no report
  auto transfers = [](std::uint8_t endpoint) {
    return std::vector<TransferPointer>{labTransfer(1, 0.5, "d", endpoint, TransferDirection::hostToDevice, {1, 2})};
  };
  const auto exp1 = attach(s, SessionCaptureRole::experiment, transfers(0x01));
  // No baseline yet.
  EXPECT_TRUE(reportDifferences(stored(s.id), lab().discoveryCaptureDocuments(stored(s.id))).empty());
  const auto base = attach(s, SessionCaptureRole::baseline, transfers(0x02));
  const auto exp2 = attach(s, SessionCaptureRole::experiment, transfers(0x03));
  s = stored(s.id);
  auto docs = lab().discoveryCaptureDocuments(s);
  std::vector<CaptureDiff> diffs = reportDifferences(s, docs);
  ASSERT_EQ(diffs.size(), 2u);
  EXPECT_EQ(diffs[0].labelA, s.capture(base->id)->label);
  EXPECT_EQ(diffs[0].labelB, s.capture(exp1->id)->label);
  EXPECT_EQ(diffs[1].labelB, s.capture(exp2->id)->label);
  // An experiment not loaded is left out; a baseline not loaded leaves none.
  docs.erase(exp1->id);
  diffs = reportDifferences(s, docs);
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0].labelB, s.capture(exp2->id)->label);
  docs.erase(base->id);
  EXPECT_TRUE(reportDifferences(s, docs).empty());

  lab().discoveryReports.update([&](std::map<UUID, DiscoveryReport>& m) { m[s.id] = DiscoveryReport{}; });
  std::optional<ReportExport> job = gatherReportExport(lab(), PayloadExportPolicy::all);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->documents.size(), 3u);
  EXPECT_EQ(job->effectivePolicy(), PayloadExportPolicy::all);
  job->session.isBiometricDevice = true;
  EXPECT_EQ(job->effectivePolicy(), PayloadExportPolicy::hostToDeviceOnly);
  EXPECT_EQ(exportedLine(job->effectivePolicy()),
            "Exported the Command Discovery report (Host-to-Device Payloads Only).");

  // Each rendering reads back with the format's own tools.
  struct Check {
    ReportFormat format;
    const char* tool;
    const char* command;
  };
  const std::vector<Check> checks = {
      {ReportFormat::json, "jq", "jq -e .differences '{}' > /dev/null"},
      {ReportFormat::csv, "python3", "python3 -c 'import csv,sys; rows=list(csv.reader(open(sys.argv[1]))); "
                                     "sys.exit(0 if rows else 1)' '{}'"},
      {ReportFormat::html, "xmllint", "xmllint --html --noout '{}' 2>&1 | grep -q . && exit 1 || exit 0"},
      {ReportFormat::markdown, "cmark-gfm", "cmark-gfm '{}' | grep -q '<h1>'"},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.tool);
    const Bytes bytes = renderReport(*job, c.format);
    ASSERT_FALSE(bytes.empty());
    const std::filesystem::path file = xdg::applicationDataFolder() / reportFileName(job->session.name, c.format);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    if (std::system(("command -v " + std::string(c.tool) + " > /dev/null").c_str()) != 0) continue;
    std::string command = c.command;
    command.replace(command.find("{}"), 2, file.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
}

}  // namespace pollwick::discovery_sidebar_test
