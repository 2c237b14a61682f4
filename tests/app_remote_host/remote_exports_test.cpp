// The file catalogue and the export of one file for download, through the
// host's data source: the catalogue's order, ids resolved or refused, the
// written copies with what they withhold, projects sent from their own
// folder, and the capture status document.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../app_lab/lab_devices.hpp"
#include "pollwick/app_remote_host/remote_files.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/projects/research_project.hpp"
#include "pollwick/remote_wire/transfer_path.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"
#include "remote_host_world.hpp"

namespace pollwick::remote_exports_test {

using remote_host_world::Level;
using remote_host_world::World;
using Answer = RemoteLabAnswer<ExportedFile>;

RemoteRequester pad(bool shared) {
  return RemoteRequester{"Pad", std::string(32, 'a'), PermissionLevel::deviceDiagnostics, shared};
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Exports {
  World w;
  // The library folders are the test program's: each test starts without
  // the projects of the one before.
  Exports() {
    std::error_code ignored;
    std::filesystem::remove_all(w.model().research().libraryFolder(), ignored);
    std::filesystem::create_directories(w.model().research().libraryFolder(), ignored);
  }
  Lab& lab() { return w.model().lab(); }

  Answer download(const std::string& id, bool shared) {
    std::optional<Answer> answer;
    w.host->dataSource()->exportFile(id, pad(shared), [&](Answer a) { answer = std::move(a); });
    w.run();
    return answer.value_or(RemoteLabError("no answer"));
  }
  ExportedFile file(const std::string& id, bool shared) {
    Answer a = download(id, shared);
    if (auto* error = std::get_if<RemoteLabError>(&a)) ADD_FAILURE() << id << ": " << error->text;
    return std::get_if<ExportedFile>(&a) ? std::get<ExportedFile>(a) : ExportedFile{};
  }
  std::string refusal(const std::string& id, bool shared = true) {
    Answer a = download(id, shared);
    return std::get_if<RemoteLabError>(&a) ? std::get<RemoteLabError>(a).text : "(exported)";
  }
  std::vector<RemoteFileEntry> list(std::set<RemoteFileKind> kinds, bool shared) {
    std::optional<std::vector<RemoteFileEntry>> entries;
    w.host->dataSource()->remoteFiles(std::move(kinds), pad(shared), [&](auto e) { entries = std::move(e); });
    w.run();
    return entries.value_or(std::vector<RemoteFileEntry>{});
  }
  std::size_t exportFolders() {
    std::error_code ignored;
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(w.host->exportFolder(), ignored)) ++n;
    return n;
  }
  UUID capture(std::vector<TransferEvent> events) { return testing::storeSavedCapture(lab(), "Bench", std::move(events)); }
  USBDevice keyboard() { return w.app.attach(SimulatedDeviceBuilder(0x1209, 0x0002).strings("Quillory", "Keys").build()); }
  // A library project with notes items named `names`; its folder.
  std::filesystem::path project(const std::string& title, const std::vector<std::string>& names) {
    const auto url = w.model().research().libraryFolder() / (title + ".pollwick");
    const auto opened = ResearchProject::create(url, title, {}, "Pollwick");
    for (const std::string& name : names) {
      const std::string text = "# " + name + "\n";
      (void)opened->addItem(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                            ResearchItemKind::notes, name + ".md");
    }
    opened->close();
    return url;
  }
  StoredTestRun run(const DeviceProfile& profile, bool withSequence) {
    StoredTestRun r;
    r.result.id = UUID::random();
    r.result.sequenceName = "Blink";
    r.result.deviceLabel = "Keys";
    r.result.outcome = TestRunResult::Outcome::passed;
    CommandResult sent;
    sent.response = Bytes{0x0A, 0x1B};
    r.result.results = {sent};
    r.result.log = {TestLogEntry{UUID::random(), 0, 0, TestLogEntry::Level::pass, "Blink: response 0A 1B"}};
    if (withSequence) r.sequence = TestSequence::make(UUID::random(), "Blink", profile.id, {}, true, 60);
    r.generator = "Pollwick 1";
    r.device =
        ReportDeviceInfo{"Keys", profile.vendorID, profile.productID, "1.00", "SN-1", {{"Manufacturer", "Quillory"}}};
    return r;
  }
};

TransferEvent event(std::string key, PayloadState payload) {
  TransferEvent e;
  e.deviceKey = std::move(key);
  e.payload = std::move(payload);
  return e;
}

TEST(RemoteFileCatalogue, AMixedListKeepsTheKindsInOrderAndLeavesHubsAndRunsWithoutASequenceOut) {
  Exports x;
  x.capture({});
  x.lab().saveProfile(testing::sendingProfile(0x0001), "");
  x.lab().discoverySessions.set({DiscoverySession::make(UUID::random(), "Disc", "Keys", "Quillory", 0x1209, 2, "2.0",
                                                        "full", {}, "", "", false, Date::fromUnixSeconds(1))});
  x.lab().directSessions.set(
      {DirectAnalysisSession::make(UUID::random(), "Direct", 0x1209, 2, "Keys", false, Date::fromUnixSeconds(1))});
  x.project("Bench Notes", {"a"});
  const USBDevice keys = x.keyboard();
  (void)testing::connect(x.w.app, testing::hubDevice());
  const DeviceProfile profile = *x.lab().profile(x.lab().profiles().front().id);
  const StoredTestRun kept = x.run(profile, true);
  x.lab().runs.set({kept, x.run(profile, false)});

  std::set<RemoteFileKind> all(allRemoteFileKinds().begin(), allRemoteFileKinds().end());
  const auto entries = x.list(all, false);
  // Each kind's entries together, in the catalogue's order (the profile
  // library holds what earlier tests saved).
  std::vector<RemoteFileKind> kinds;
  for (const auto& e : entries) {
    if (kinds.empty() || kinds.back() != e.kind) kinds.push_back(e.kind);
  }
  const auto ofKind = [&](const std::vector<RemoteFileEntry>& list, RemoteFileKind kind) {
    std::vector<RemoteFileEntry> out;
    for (const auto& e : list) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  };
  const std::vector<RemoteFileKind> expected{RemoteFileKind::capture,         RemoteFileKind::profile,
                                             RemoteFileKind::discoverySession, RemoteFileKind::directSession,
                                             RemoteFileKind::project,          RemoteFileKind::captureStatus,
                                             RemoteFileKind::testResult};
  ASSERT_EQ(kinds, expected);
  const auto statuses = ofKind(entries, RemoteFileKind::captureStatus);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].id, "status:" + std::to_string(keys.id));
  const auto results = ofKind(entries, RemoteFileKind::testResult);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].id, "result:" + kept.result.id.text());
  EXPECT_EQ(ofKind(entries, RemoteFileKind::project).at(0).unavailableReason,
            std::string(remote_host::projectsNeedPayloadsText));
  EXPECT_FALSE(ofKind(x.list(all, true), RemoteFileKind::project).at(0).unavailableReason);

  EXPECT_TRUE(x.list({}, true).empty());
  EXPECT_TRUE(x.list({RemoteFileKind::researchNote, RemoteFileKind::annotations}, true).empty());
  const auto statusOnly = x.list({RemoteFileKind::captureStatus}, true);
  ASSERT_EQ(statusOnly.size(), 1u);
  EXPECT_EQ(statusOnly[0].detail, "1209:0002");
}

TEST(RemoteFileExport, IdsThatNameNothingFailWithTheirTextAndLeaveNoFolder) {
  Exports x;
  const UUID id = x.capture({});
  const std::string text = id.text();
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::pair<std::string, std::string_view>> cases{
      {"capture:", remote_host::unknownFileText},
      {":x", remote_host::unknownFileText},
      {"Capture:" + text, remote_host::unknownFileText},
      {"capture:" + lower, remote_host::captureGoneText},
      {"capture:" + text + ":x", remote_host::captureGoneText},
      {"status:12a", remote_host::deviceGoneText},
      {"status:999999", remote_host::deviceGoneText},
      {"profile:" + text, remote_host::profileGoneText},
      {"discovery:" + text, remote_host::sessionGoneText},
      {"direct:" + text, remote_host::sessionGoneText},
      {"result:" + text, remote_host::resultGoneText},
      {"project:../Bench.pollwick", remote_host::projectNotInLibraryText},
  };
  for (const auto& [fileID, message] : cases) EXPECT_EQ(x.refusal(fileID), message) << fileID;
  EXPECT_EQ(x.refusal("project:Bench.pollwick", false), remote_host::projectsNeedPayloadsText);
  EXPECT_EQ(x.exportFolders(), 0u);
  EXPECT_TRUE(x.w.lines(Level::info).empty());

  const ExportedFile found = x.file(":capture:" + text, true);
  EXPECT_EQ(found.kind, RemoteFileKind::capture);
}

TEST(RemoteFileExport, CapturesAreWrittenToAFolderOfTheirOwnWithholdingWhatIsNotShared) {
  Exports x;
  x.lab().biometricDevices.set({"1209:0077"});
  const UUID id = x.capture({event("1209:0002@00100000", PayloadState::captured({1, 2, 3}, 3)),
                             event("1209:0002@00100000", PayloadState::withheld("biometric device")),
                             event("1209:0002@00100000", PayloadState::unavailable()),
                             event("1209:0077@00200000", PayloadState::captured({4}, 1))});
  const auto& saved = *x.lab().sessions().front();

  const ExportedFile closed = x.file("capture:" + id.text(), false);
  EXPECT_EQ(closed.name, "Bench");
  EXPECT_EQ(closed.note, remote_host::payloadsWithheldNote);
  ASSERT_EQ(closed.items.size(), 1u);
  EXPECT_EQ(closed.items[0].path, id.text() + ".pollwickcapture");
  ASSERT_TRUE(closed.temporaryDirectory);
  EXPECT_EQ(closed.temporaryDirectory->parent_path(), x.w.host->exportFolder());
  EXPECT_TRUE(UUID::parse(closed.temporaryDirectory->filename().string()));
  EXPECT_EQ(closed.temporaryDirectory->filename().string(), UUID::parse(closed.temporaryDirectory->filename().string())->text());
  EXPECT_EQ(closed.items[0].url, *closed.temporaryDirectory / closed.items[0].path);
  const CaptureDocument sent = CaptureDocument::load(closed.items[0].url);
  EXPECT_EQ(sent.events[0]->payload, PayloadState::withheld(remote_host::notSharedReason));
  EXPECT_EQ(sent.events[1]->payload, PayloadState::withheld("biometric device"));
  EXPECT_EQ(sent.events[2]->payload, PayloadState::unavailable());
  EXPECT_EQ(sent.events[3]->payload, PayloadState::withheld(remote_host::biometricReason));
  EXPECT_EQ(sent.notes.back(), remote_host::payloadsWithheldNotesLine);

  // Shared: only the biometric device's payload is withheld.
  const ExportedFile open = x.file("capture:" + id.text(), true);
  EXPECT_EQ(open.note, remote_host::payloadsWithheldNote);
  const CaptureDocument shared = CaptureDocument::load(open.items.at(0).url);
  EXPECT_EQ(shared.events[0]->payload, PayloadState::captured({1, 2, 3}, 3));
  EXPECT_EQ(shared.events[3]->payload, PayloadState::withheld(remote_host::biometricReason));
  EXPECT_EQ(shared.notes, saved.notes);
  EXPECT_NE(open.temporaryDirectory, closed.temporaryDirectory);

  // Nothing biometric: sent as the computer encodes it.
  x.lab().biometricDevices.set({});
  const ExportedFile plain = x.file("capture:" + id.text(), true);
  EXPECT_EQ(plain.note, "");
  EXPECT_EQ(fileText(plain.items.at(0).url), saved.encoded());
  EXPECT_EQ(x.w.lines(Level::info), std::vector<std::string>(3, "Remote Lab: Pad downloads the capture Bench."));
  // The workspace's capture is unchanged.
  EXPECT_EQ(x.lab().sessions().front()->events[0]->payload, PayloadState::captured({1, 2, 3}, 3));
}

TEST(RemoteFileExport, DirectSessionsWithholdForABiometricDeviceEvenWhenShared) {
  Exports x;
  const USBDevice keys = x.keyboard();
  const auto session = [](std::uint16_t pid, bool biometric) {
    DirectAnalysisSession s = DirectAnalysisSession::make(UUID::random(), "Direct", 0x1209, pid, "Keys", biometric,
                                                          Date::fromUnixSeconds(1));
    DirectProbeRun run;
    ProbeStep step;
    step.bytes = Bytes{1, 2};
    run.steps = {step};
    run.transfers = {event("k", PayloadState::captured({3}, 1))};
    s.runs = {run};
    return s;
  };
  const DirectAnalysisSession flagged = session(0x0003, true);
  const DirectAnalysisSession connected = session(0x0002, false);
  const DirectAnalysisSession unplugged = session(0x0004, false);
  x.lab().directSessions.set({flagged, connected, unplugged});
  x.lab().biometricDevices.set({keys.identityKey()});

  struct Case {
    const DirectAnalysisSession* session;
    bool shared;
    std::optional<std::string_view> reason;
  };
  const std::vector<Case> cases{
      {&flagged, true, remote_host::biometricReason},  {&connected, true, remote_host::biometricReason},
      {&unplugged, true, std::nullopt},                {&unplugged, false, remote_host::notSharedReason},
  };
  for (const Case& c : cases) {
    const ExportedFile file = x.file("direct:" + c.session->id.text(), c.shared);
    EXPECT_EQ(file.note, "");
    EXPECT_EQ(file.items.at(0).path, c.session->id.text() + ".pollwickdirect");
    const DirectAnalysisSession sent = DirectAnalysisSession::decode(fileText(file.items.at(0).url));
    const ProbeStep& step = sent.runs.at(0).steps.at(0);
    if (c.reason) {
      EXPECT_FALSE(step.bytes);
      EXPECT_EQ(step.withheldReason, *c.reason);
      EXPECT_EQ(sent.runs[0].transfers.at(0).payload, PayloadState::withheld(*c.reason));
    } else {
      EXPECT_EQ(step.bytes, (Bytes{1, 2}));
      EXPECT_EQ(sent.runs[0].transfers.at(0).payload, PayloadState::captured({3}, 1));
    }
  }
}

TEST(RemoteFileExport, ResultsWithholdResponsesUnlessSharedForARecordedDeviceThatIsNotBiometric) {
  Exports x;
  DeviceProfile biometric = testing::sendingProfile(0x0005);
  biometric.safety.isBiometricDevice = true;
  x.lab().saveProfile(biometric, "");
  DeviceProfile missing = testing::sendingProfile(0x0006);
  const StoredTestRun ofBiometric = x.run(biometric, true);
  const StoredTestRun ofMissing = x.run(missing, true);
  // The recorded device judged as the live run judges a connected one: by
  // its name unless the user marked it otherwise, by the user's mark; a
  // run that recorded no device is not judged and keeps its answers back.
  StoredTestRun ofReader = x.run(missing, true);
  ofReader.device->name = "Fingerprint Reader";
  StoredTestRun ofCleared = x.run(missing, true);
  ofCleared.device->name = "Fingerprint Reader";
  ofCleared.device->serialNumber = "SN-2";
  StoredTestRun ofMarked = x.run(missing, true);
  ofMarked.device->serialNumber = "SN-3";
  StoredTestRun ofUnknown = x.run(missing, true);
  ofUnknown.device.reset();
  x.lab().notBiometricDevices.set({"1209:0006#SN-2"});
  x.lab().biometricDevices.set({"1209:0006#SN-3"});
  x.lab().runs.set({ofBiometric, ofMissing, ofReader, ofCleared, ofMarked, ofUnknown});

  struct Case {
    const StoredTestRun* run;
    bool shared;
    bool withheld;
  };
  for (const Case& c : {Case{&ofBiometric, true, true}, Case{&ofMissing, true, false}, Case{&ofMissing, false, true},
                        Case{&ofReader, true, true}, Case{&ofCleared, true, false}, Case{&ofMarked, true, true},
                        Case{&ofUnknown, true, true}}) {
    const ExportedFile file = x.file("result:" + c.run->result.id.text(), c.shared);
    EXPECT_EQ(file.items.at(0).path, "result-" + c.run->result.id.text() + ".json");
    EXPECT_EQ(file.name, "Blink");
    const TestResultFile sent = TestResultFile::decode(fileText(file.items.at(0).url));
    EXPECT_EQ(file.note, c.withheld ? remote_host::responsesWithheldNote : "");
    EXPECT_EQ(sent.result.results.at(0).response.has_value(), !c.withheld);
    EXPECT_EQ(sent.result.log.at(0).message, c.withheld ? "Blink: response withheld" : "Blink: response 0A 1B");
    EXPECT_EQ(sent.generator, "Pollwick 1");
  }
}

// The library is listed on the host's worker, which answers; the main
// thread only takes the listing as the controller's library.
TEST(RemoteFileCatalogue, TheLibraryIsListedOnTheWorkerAndKeptOnTheMainThread) {
  const auto worker = std::make_shared<ManualExecutor>();
  World w(World::Options{.worker = worker});
  std::error_code ignored;
  const std::filesystem::path library = w.model().research().libraryFolder();
  std::filesystem::remove_all(library, ignored);
  std::filesystem::create_directories(library, ignored);
  const auto opened = ResearchProject::create(library / "Bench.pollwick", "Bench", {}, "Pollwick");
  ASSERT_TRUE(opened);
  opened->close();
  w.model().research().library.set({});

  std::optional<std::vector<RemoteFileEntry>> entries;
  w.host->dataSource()->remoteFiles({RemoteFileKind::profile, RemoteFileKind::project}, pad(true),
                                    [&](auto e) { entries = std::move(e); });
  w.run();
  EXPECT_FALSE(entries);
  EXPECT_TRUE(w.model().research().library().empty());
  worker->runReady();
  ASSERT_TRUE(entries);
  ASSERT_FALSE(entries->empty());
  EXPECT_EQ(entries->back().id, "project:Bench.pollwick");
  EXPECT_TRUE(w.model().research().library().empty());
  w.run();
  ASSERT_EQ(w.model().research().library().size(), 1u);
  EXPECT_EQ(w.model().research().library()[0].title, "Bench");
  std::filesystem::remove_all(library, ignored);
}

TEST(RemoteFileExport, ProjectsAreSentFromTheirFolderManifestFirstWhenHealthy) {
  Exports x;
  const auto url = x.project("Bench", {"a", "b", "c"});
  // A file in an item folder that the manifest doesn't list.
  const auto stray = url / std::filesystem::path(x.file("project:Bench.pollwick", true).items.at(1).path).parent_path() /
                     "stray.md";
  std::ofstream(stray) << "untracked";
  ASSERT_FALSE(ResearchProject::verifyPackage(url).issues.empty());
  const ExportedFile file = x.file("project:Bench.pollwick", true);
  EXPECT_EQ(file.kind, RemoteFileKind::project);
  EXPECT_EQ(file.name, "Bench");
  EXPECT_EQ(file.note, "3 items");
  EXPECT_FALSE(file.temporaryDirectory);
  ASSERT_EQ(file.items.size(), 4u);
  EXPECT_EQ(file.items[0].path, "manifest.json");
  EXPECT_EQ(file.items[0].url, url / "manifest.json");
  for (const auto& item : file.items) {
    EXPECT_NE(item.url, stray);
    EXPECT_TRUE(std::filesystem::is_regular_file(item.url)) << item.path;
    EXPECT_TRUE(TransferPath::isBeneath(item.url, url)) << item.path;
  }
  EXPECT_EQ(x.exportFolders(), 0u);
  EXPECT_EQ(x.w.lines(Level::info), std::vector<std::string>(2, "Remote Lab: Pad downloads the project Bench."));

  std::filesystem::remove(url / file.items[1].path);
  EXPECT_EQ(x.refusal("project:Bench.pollwick"),
            "The project is damaged on the computer (1 problem). Open it on the computer to repair it first.");
}

// A path the project accepts but a transfer never names (a control
// character) stops the download before anything is sent.
TEST(RemoteFileExport, AProjectItemWithAnUnsafeTransferPathIsRefused) {
  Exports x;
  const auto url = x.project("Odd", {"a"});
  const auto manifestFile = url / "manifest.json";
  auto manifest = nlohmann::json::parse(fileText(manifestFile));
  const std::string old = manifest["items"][0]["path"];
  const std::string odd = old.substr(0, old.rfind('/') + 1) + "a\x01.md";
  manifest["items"][0]["path"] = odd;
  std::filesystem::rename(url / old, url / odd);
  std::ofstream(manifestFile, std::ios::binary | std::ios::trunc) << manifest.dump();
  EXPECT_EQ(x.refusal("project:Odd.pollwick"), "The project has an unsafe path: " + odd + ".");
}

TEST(RemoteFileExport, CaptureStatusIsAMarkdownFileNamedByTheDevice) {
  Exports x;
  const USBDevice keys = x.keyboard();
  const ExportedFile file = x.file("status:" + std::to_string(keys.id), false);
  EXPECT_EQ(file.kind, RemoteFileKind::captureStatus);
  EXPECT_EQ(file.name, "Capture Status \u2014 Keys");
  ASSERT_EQ(file.items.size(), 1u);
  EXPECT_EQ(file.items[0].path, "capture-status-1209-0002.md");
  const std::string text = fileText(file.items[0].url);
  EXPECT_EQ(text.rfind("# Capture Status \u2014 Keys (1209:0002)\n\nGenerated by Pollwick ", 0), 0u) << text;
  EXPECT_NE(text.find(" on 2026-12-16T22:26:40Z."), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace pollwick::remote_exports_test
