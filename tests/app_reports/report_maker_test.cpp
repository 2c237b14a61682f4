#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "../support/app_model_world.hpp"
#include "../support/scoped_environment.hpp"
#include "../support/test_paths.hpp"
#include "../support/transfer_builders.hpp"
#include "pollwick/app_reports/report_maker.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"
#include "pollwick/capture_files/capture_file_reader.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "pollwick/reporting/report_builder.hpp"
#include "pollwick/reporting/report_renderer.hpp"

namespace pollwick {
namespace {

using testing::listedDevice;
using testing::transferAt;

const Date kNow = Date::fromUnixSeconds(1'800'000'000);  // 2027-01-15T08:00:00Z

ReportMaking making() {
  ReportMaking m;
  m.generator = "Pollwick 9.9";
  m.now = [] { return kNow; };
  m.machine = "Test Box 3000, Debian GNU/Linux 12 (bookworm)";
  m.hardwareModel = "Test Box 3000";
  return m;
}

std::string fact(const std::vector<ReportFact>& facts, std::string_view label) {
  for (const auto& f : facts) {
    if (f.label == label) return f.value;
  }
  return "<absent>";
}

std::vector<std::string> labels(const std::vector<ReportFact>& facts) {
  std::vector<std::string> out;
  for (const auto& f : facts) out.push_back(f.label);
  return out;
}

const std::vector<std::string> kMade = {"Report made with", "Report made on", "Report made at"};

std::vector<std::string> made(std::vector<std::string> more) {
  std::vector<std::string> out = kMade;
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

struct ReportMakerTest : ::testing::Test {
  testing::TemporaryXDGFolders folders;
  testing::AppModelWorld world;
  AppModel& model = *world.model;
  Lab& lab = model.lab();
  ReportStudioState& state = lab.reports;

  ReportMaker::BuildOutcome build() {
    std::optional<ReportMaker::BuildOutcome> out;
    ReportMaker::build(model, state, making(), [&](ReportMaker::BuildOutcome o) { out = std::move(o); });
    state.assembly.wait();
    world.world->runReady();
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : ReportMaker::BuildOutcome{std::exception_ptr{}};
  }
  ReportDocument document() {
    auto outcome = build();
    if (auto* failure = std::get_if<std::exception_ptr>(&outcome)) {
      try {
        std::rethrow_exception(*failure);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      return {};
    }
    auto& d = std::get<ReportDocument>(outcome);
    d.validate();
    // A test run's document is dated by the run's end (its builder's rule).
    if (state.choice() != ReportChoice::testExecution) {
      EXPECT_EQ(d.createdAt, kNow);
    }
    // The document carries the version; the renderers name the program
    // before it, once.
    EXPECT_EQ(d.pollwickVersion, "9.9");
    EXPECT_EQ(rawValue(d.kind), rawValue(state.choice()));
    EXPECT_FALSE(ReportRenderer::markdown(d).empty());
    EXPECT_NE(ReportRenderer::html(d).find("Pollwick 9.9"), std::string::npos);
    EXPECT_EQ(ReportRenderer::html(d).find("Pollwick Pollwick"), std::string::npos);
    return d;
  }
  std::optional<ReportValidationError> failure() {
    auto outcome = build();
    if (auto* f = std::get_if<std::exception_ptr>(&outcome)) {
      try {
        std::rethrow_exception(*f);
      } catch (const ReportValidationFailure& e) {
        return e.error;
      } catch (...) {
      }
    }
    return std::nullopt;
  }
  USBDevice plug(std::uint64_t id, std::string product, std::uint16_t pid) {
    USBDevice d = listedDevice(id, std::move(product), pid);
    model.upsertDevice(d);
    return d;
  }
  void unplug(std::uint64_t id) {
    auto list = model.devices();
    std::erase_if(list, [&](const USBDevice& d) { return d.id == id; });
    model.devices.set(list);
  }
};

// ---- The frame ----

TEST(ReportMakerFrame, ConditionLinesParseAtTheFirstColonAfterText) {
  struct Case {
    const char* line;
    std::optional<ReportFact> fact;
  };
  for (const Case& c : {
           Case{"Temp: 21 C", ReportFact{"Temp", "21 C (entered by the author)"}},
           Case{" \tBench\t :  lab 2 \t", ReportFact{"Bench", "lab 2 (entered by the author)"}},
           Case{"::a:b:c", ReportFact{"a", "b:c (entered by the author)"}},
           Case{"a:", std::nullopt},
           Case{" : x", std::nullopt},
           Case{"no colon", std::nullopt},
           Case{": :", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(ReportMaker::parseCondition(c.line), c.fact) << c.line;
  }
  ReportStudioState state;
  state.extraConditions.set("Report made at: later\n\nno colon\nTemp: 21 C");
  state.extraLimitations.set("  one \n\n \t \ntwo");
  EXPECT_EQ(ReportMaker::extraConditions(state),
            (std::vector<ReportFact>{{"Report made at", "later (entered by the author)"},
                                     {"Temp", "21 C (entered by the author)"}}));
  EXPECT_EQ(ReportMaker::extraLimitations(state), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(ReportMaker::madeFacts(making()),
            (std::vector<ReportFact>{{"Report made with", "Pollwick 9.9"},
                                     {"Report made on", "Test Box 3000, Debian GNU/Linux 12 (bookworm)"},
                                     {"Report made at", "2027-01-15T08:00:00Z"}}));
}

TEST_F(ReportMakerTest, TheLabHoldsOneStudioStateForItsLife) {
  EXPECT_EQ(&lab.reports, &model.lab().reports);
  EXPECT_EQ(lab.reports.choice(), ReportChoice::deviceAnalysis);
}

// ---- Resolution ----

TEST_F(ReportMakerTest, DeviceAnalysisFallsBackPastAGoneDeviceOnly) {
  EXPECT_FALSE(ReportMaker::resolveDeviceSource(model, state));
  EXPECT_FALSE(ReportMaker::hasSource(model, state, "g"));
  plug(1, "One", 1);
  plug(2, "Two", 2);
  plug(3, "Three", 3);
  state.deviceSource.set(DeviceAnalysisSource::connected(1));
  EXPECT_EQ(ReportMaker::resolveDeviceSource(model, state), DeviceAnalysisSource::connected(1));
  unplug(1);
  model.setSelection(WorkspaceSelection::device(3));
  EXPECT_EQ(ReportMaker::resolveDeviceSource(model, state), DeviceAnalysisSource::connected(3));
  model.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
  EXPECT_EQ(ReportMaker::resolveDeviceSource(model, state), DeviceAnalysisSource::connected(2));
  // The diagnostic device falls back the same way.
  state.diagnosticDevice.set(1);
  EXPECT_EQ(ReportMaker::resolveDiagnosticDevice(model, state)->id, 2u);
  model.setSelection(WorkspaceSelection::device(3));
  EXPECT_EQ(ReportMaker::resolveDiagnosticDevice(model, state)->id, 3u);
  // A loaded snapshot stays the source while devices are connected.
  const MacDeviceSnapshot a{.id = UUID::random()}, b{.id = UUID::random()};
  state.snapshots.set({a, b});
  state.deviceSource.set(DeviceAnalysisSource::snapshot(b.id));
  EXPECT_EQ(ReportMaker::resolveDeviceSource(model, state), DeviceAnalysisSource::snapshot(b.id));
  // No device at all: the first snapshot.
  state.deviceSource.set(DeviceAnalysisSource::connected(1));
  unplug(2);
  unplug(3);
  EXPECT_EQ(ReportMaker::resolveDeviceSource(model, state), DeviceAnalysisSource::snapshot(a.id));
  EXPECT_FALSE(ReportMaker::resolveDiagnosticDevice(model, state));
}

TEST_F(ReportMakerTest, SavedRecordsResolveOnlyWhileTheyExistAndAnEmptyPickFallsBack) {
  DiscoverySession older, newer;
  older.id = UUID::random();
  newer.id = UUID::random();
  lab.discoverySessions.set({newer, older});
  EXPECT_EQ(ReportMaker::resolveDiscoverySession(model, state)->id, newer.id);
  lab.currentDiscoveryID.set(older.id);
  EXPECT_EQ(ReportMaker::resolveDiscoverySession(model, state)->id, older.id);
  state.discoveryID.set(UUID::random());
  EXPECT_FALSE(ReportMaker::resolveDiscoverySession(model, state));

  StoredTestRun r1, r2;
  r1.result.id = UUID::random();
  r2.result.id = UUID::random();
  lab.runs.set({r1, r2});
  EXPECT_EQ(ReportMaker::resolveTestRun(model, state)->result.id, r1.result.id);
  state.runID.set(r2.result.id);
  EXPECT_EQ(ReportMaker::resolveTestRun(model, state)->result.id, r2.result.id);
  state.runID.set(UUID::random());
  EXPECT_FALSE(ReportMaker::resolveTestRun(model, state));

  // A saved profile with a built-in profile's id hides it, in the user's part.
  ASSERT_FALSE(lab.builtInProfiles().empty());
  DeviceProfile mine = lab.builtInProfiles().front();
  mine.name = "Mine";
  lab.profiles.set({mine});
  const auto profiles = ReportMaker::reportProfiles(model);
  EXPECT_EQ(std::count_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.id == mine.id; }), 1);
  EXPECT_EQ(profiles.front().name, "Mine");
  EXPECT_EQ(ReportMaker::resolveProfile(model, state)->name, "Mine");
  state.profileID.set(UUID::random());
  EXPECT_FALSE(ReportMaker::resolveProfile(model, state));

  // A saved capture that is gone gives nothing, never the live capture.
  lab.live().append(std::vector<TransferEvent>{transferAt(1)});
  EXPECT_TRUE(ReportMaker::resolveCapture(CaptureSource::live(), model, "g"));
  EXPECT_FALSE(ReportMaker::resolveCapture(CaptureSource::session(UUID::random()), model, "g"));
}

TEST_F(ReportMakerTest, TheLiveCaptureResolvesOnceItTookInOrLostAnythingWithItsWithheldNotes) {
  EXPECT_FALSE(ReportMaker::resolveCapture(CaptureSource::live(), model, "g"));
  state.choice.set(ReportChoice::performance);
  EXPECT_FALSE(ReportMaker::hasSource(model, state, "g"));
  USBDevice biometric = plug(1, "Vein Reader", 0x5B);
  plug(2, "Keyboardless", 0x10);
  lab.setBiometric(biometric, true);
  lab.live().append(std::vector<TransferEvent>{transferAt(1)});
  const auto live = ReportMaker::resolveCapture(CaptureSource::live(), model, "Pollwick 9.9");
  ASSERT_TRUE(live);
  EXPECT_TRUE(ReportMaker::hasSource(model, state, "g"));
  EXPECT_EQ(live->name, "Live capture");
  EXPECT_EQ(live->generator, "Pollwick 9.9");
  EXPECT_EQ(live->notes, (std::vector<std::string>{"Payloads withheld for 1209:005B (biometric device)."}));
}

TEST_F(ReportMakerTest, ADescriptorBlobResolvesByTitleAndLength) {
  EXPECT_FALSE(ReportMaker::resolveDescriptor(model, state));
  DescriptorBlob file{.title = "dump.bin", .kind = DescriptorBufferKind::device, .bytes = {18, 1}};
  model.fileBlob.set(file);
  const auto analyzer = ReportMaker::resolveDescriptor(model, state);
  ASSERT_TRUE(analyzer);
  EXPECT_FALSE(analyzer->device);
  plug(4, "Four", 4);
  DescriptorBlob blob{.title = "Device Descriptor", .kind = DescriptorBufferKind::device, .bytes = Bytes(18, 0)};
  model.setDescriptors({{4, {.blobs = {blob}}}});
  state.descriptorSource.set(DescriptorSource::ofDevice(4, blob.id()));
  EXPECT_EQ(ReportMaker::resolveDescriptor(model, state)->device->id, 4u);
  blob.bytes.resize(8);
  model.setDescriptors({{4, {.blobs = {blob}}}});
  EXPECT_FALSE(ReportMaker::resolveDescriptor(model, state));
  state.choice.set(ReportChoice::descriptor);
  EXPECT_FALSE(ReportMaker::hasSource(model, state, "g"));
}

// ---- Documents ----

TEST_F(ReportMakerTest, NoSourceFailsWithMissingDataSources) {
  for (const ReportChoice choice : {ReportChoice::deviceAnalysis, ReportChoice::descriptor, ReportChoice::communication,
                                    ReportChoice::performance, ReportChoice::diagnostic, ReportChoice::experiment,
                                    ReportChoice::testExecution}) {
    state.choice.set(choice);
    EXPECT_EQ(failure(), ReportValidationError::missing("data sources")) << rawValue(choice);
  }
  EXPECT_EQ(reportErrorMessage(ReportValidationError::missing("data sources")), "Choose a source for the report first.");
}

TEST_F(ReportMakerTest, ConnectedDeviceAnalysisNamesTheRegistryAndTheComputer) {
  USBDevice device = listedDevice(7, "Seven", 7);
  device.registryPath = "/sys/devices/pci0000:00/usb1/1-7";
  model.upsertDevice(device);  // registryClass empty
  state.extraLimitations.set("Mine.");
  const ReportDocument d = document();
  EXPECT_EQ(d.title, "Device Analysis — " + device.displayName());
  ASSERT_EQ(d.dataSources.size(), 1u);
  EXPECT_EQ(d.dataSources[0].kind, "sysfs device registry");
  EXPECT_EQ(d.dataSources[0].name, device.displayName());
  EXPECT_EQ(d.dataSources[0].detail,
            "read by Pollwick 9.9 on this computer at 2027-01-15T08:00:00Z; /sys/devices/pci0000:00/usb1/1-7");
  EXPECT_EQ(labels(d.measurementConditions), made({"Device connection", "Requests sent to the device for this report"}));
  EXPECT_EQ(fact(d.measurementConditions, "Device connection"), "Connected to this computer");
  EXPECT_EQ(fact(d.measurementConditions, "Requests sent to the device for this report"),
            "None (values Linux published in sysfs)");
  EXPECT_EQ(d.limitations.back(), "Mine.");
  EXPECT_EQ(d.limitations.size(), Exporters::deviceExportLimitations().size() + 1);
}

TEST_F(ReportMakerTest, SnapshotWithEmptyTextsReadsUnknown) {
  MacDeviceSnapshot snapshot{.id = UUID::random(), .device = listedDevice(9, "Nine \"x\"\nline", 9),
                             .fileName = "export.json", .sha256 = std::string(64, 'a'),
                             .generatedAt = Date::fromUnixSeconds(1'790'000'000)};
  state.snapshots.set({snapshot});
  state.extraLimitations.set("Mine.");
  const ReportDocument d = document();
  EXPECT_EQ(d.dataSources[0].kind, "Device export");
  EXPECT_EQ(d.dataSources[0].sha256, snapshot.sha256);
  EXPECT_EQ(d.dataSources[0].detail,
            "made by unknown on unknown at " + iso8601(snapshot.generatedAt) + "; values from unknown");
  EXPECT_EQ(labels(d.measurementConditions),
            made({"Device connection", "Device data recorded on", "Device data recorded at", "Device data recorded by"}));
  EXPECT_EQ(fact(d.measurementConditions, "Device data recorded on"), "unknown");
  EXPECT_EQ(fact(d.measurementConditions, "Device data recorded by"), "unknown");
  const auto& fixed = Exporters::deviceExportLimitations();
  const auto snapshotNote = std::find(d.limitations.begin(), d.limitations.end(),
                                      "The values are those in the export file, as the computer that made it reported "
                                      "them then. The device wasn't read for this report.");
  ASSERT_NE(snapshotNote, d.limitations.end());
  EXPECT_EQ(snapshotNote - d.limitations.begin(), static_cast<std::ptrdiff_t>(fixed.size()));
  EXPECT_EQ(d.limitations.back(), "Mine.");
}

Bytes deviceDescriptorBytes() { return {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x6D, 0x04, 0x2B, 0xC5, 0x01, 0x12, 1, 2, 3, 1}; }

TEST_F(ReportMakerTest, DescriptorBytesFromAFileNameTheirDevice) {
  state.choice.set(ReportChoice::descriptor);
  struct Case {
    DescriptorBlob blob;
    const char* name;
  };
  const Bytes configuration = {9, 2, 9, 0, 0, 1, 0, 0x80, 50};
  for (const Case& c : {Case{{.title = "dump.bin", .kind = DescriptorBufferKind::auto_, .bytes = deviceDescriptorBytes(),
                              .capturedAt = Date::fromUnixSeconds(1'790'000'000), .note = "pasted"},
                             "Device 046D:C52B (from its device descriptor)"},
                        Case{{.title = "config.bin", .kind = DescriptorBufferKind::configuration, .bytes = configuration},
                             "Unknown (the bytes contain no device descriptor)"}}) {
    model.fileBlob.set(c.blob);
    const ReportDocument d = document();
    EXPECT_EQ(d.title, "Descriptor Report");
    EXPECT_EQ(d.device.name, c.name);
    EXPECT_EQ(d.dataSources[0].kind, "Descriptor bytes");
    EXPECT_EQ(d.dataSources[0].name, c.blob.title);
    EXPECT_EQ(d.dataSources[0].sha256, Integrity::sha256Hex(c.blob.bytes));
    EXPECT_EQ(labels(d.measurementConditions), made({"Parse mode", "Input length", "Bytes recorded at"}));
    EXPECT_EQ(fact(d.measurementConditions, "Parse mode"), title(c.blob.kind));
    EXPECT_NE(std::find(d.limitations.begin(), d.limitations.end(),
                        "The bytes were parsed as given (a file or pasted bytes); they weren't read from a device for "
                        "this report."),
              d.limitations.end());
  }
  EXPECT_EQ(document().dataSources[0].detail, "9 bytes");
  EXPECT_EQ(document().device.revision, std::nullopt);
}

TEST_F(ReportMakerTest, StringZeroIsTheLanguageTable) {
  state.choice.set(ReportChoice::descriptor);
  const Bytes languages = {4, 3, 0x09, 0x04};
  auto fieldsOf = [&](const char* title) {
    model.fileBlob.set(DescriptorBlob{.title = title, .kind = DescriptorBufferKind::string, .bytes = languages});
    const ReportDocument d = document();
    std::vector<std::vector<std::string>> rows;
    for (const auto& section : d.sections) {
      for (const auto& block : section.blocks) {
        if (const auto table = block.tableValue(); table && table->id == "fields") rows = table->rows;
      }
    }
    return rows;
  };
  EXPECT_NE(fieldsOf("String 0"), fieldsOf("String 1"));
}

// A capture of three devices, 5, 3 and 1 transfers, in the Lab's list.
UUID threeDeviceCapture(Lab& lab, std::vector<std::string> notes = {}) {
  std::vector<TransferPointer> events;
  std::uint64_t id = 1;
  for (const auto& [key, count] : std::vector<std::pair<std::string, int>>{{"a", 5}, {"b", 3}, {"c", 1}}) {
    for (int i = 0; i < count; ++i) {
      TransferEvent e = transferAt(static_cast<double>(id), key, "Device " + key);
      e.id = id++;
      e.transferType = TransferType::bulk;
      e.endpointAddress = Observed<std::uint8_t>(0x81);
      events.push_back(std::make_shared<const TransferEvent>(std::move(e)));
    }
  }
  const UUID captureID = UUID::random();
  lab.storeCapture(std::make_shared<const CaptureDocument>(CaptureDocument::make(
                       captureID, "Three", CaptureDocument::Role::action, Date::fromUnixSeconds(1'790'000'000),
                       "Pollwick 1.0", {CaptureSourceKind::interfaceMonitor, CaptureSourceKind::hidManager},
                       {{"b", "Bee from the table"}}, std::move(events), {}, 0, std::move(notes))),
                   false);
  return captureID;
}

TEST_F(ReportMakerTest, ASavedCaptureWithoutItsFileStillBuildsAndSaysSo) {
  state.apply(ReportSourceRequest::capture(threeDeviceCapture(lab, {"SYNTHETIC data from a generator"})));
  state.extraLimitations.set("Mine.");
  const ReportDocument d = document();
  EXPECT_EQ(d.title, "Communication Report");
  EXPECT_EQ(labels(d.measurementConditions), made({"Capture", "Recorded by", "Capture sources", "Capture created"}));
  EXPECT_EQ(fact(d.measurementConditions, "Capture"), "Three");
  EXPECT_EQ(fact(d.measurementConditions, "Capture sources"), "interfaceMonitor, hidManager");
  EXPECT_EQ(d.dataSources[0].sha256, std::nullopt);
  EXPECT_EQ(d.device.name, "3 devices in the capture (not separated)");
  const std::vector<std::string> ours = {
      "The capture is marked as synthetic test data. It isn't a recording of a device.", "Mine.",
      "The saved capture file wasn't found, so its SHA-256 isn't recorded.",
      "The capture contains 3 devices; the tables cover all of them."};
  ASSERT_GE(d.limitations.size(), ours.size());
  EXPECT_EQ(std::vector<std::string>(d.limitations.end() - 4, d.limitations.end()), ours);

  // One device chosen: its transfers only, no many-devices note.
  state.captureDevice.set("b");
  state.choice.set(ReportChoice::performance);
  const ReportDocument one = document();
  EXPECT_EQ(one.title, "Performance Report");
  EXPECT_EQ(fact(one.measurementConditions, "Transfers included"), "device Bee from the table only: 3 of 9");
  EXPECT_EQ(one.device.name, "Bee from the table");
  EXPECT_EQ(fact(one.device.facts, "Device key in capture"), "b");
  EXPECT_EQ(fact(one.device.facts, "USB version (bcdUSB)"), "not observed");
  EXPECT_EQ(std::count(one.limitations.begin(), one.limitations.end(),
                       "The capture contains 3 devices; the tables cover all of them."),
            0);
}

TEST_F(ReportMakerTest, ASavedCaptureFileGivesItsDigestAndTheLiveCaptureSaysItIsNoFile) {
  const UUID id = threeDeviceCapture(lab);
  const auto file = Lab::storageFolder("Captures") / (id.text() + ".pollwickcapture");
  lab.sessions().front()->save(file);
  state.apply(ReportSourceRequest::capture(id));
  state.captureDevice.set("a");
  const ReportDocument d = document();
  EXPECT_EQ(labels(d.measurementConditions),
            made({"Capture", "Recorded by", "Capture sources", "Capture created", "Capture file", "Transfers included"}));
  EXPECT_EQ(fact(d.measurementConditions, "Capture file"), id.text() + ".pollwickcapture (Pollwick's saved copy)");
  EXPECT_EQ(d.dataSources[0].sha256, Integrity::sha256Hex(readFileLimited(file, 1 << 20)));

  state.captureSource.set(CaptureSource::live());
  state.captureDevice.set(std::nullopt);
  lab.live().append(std::vector<TransferEvent>{transferAt(1, "k", "Kay")});
  const ReportDocument live = document();
  EXPECT_EQ(labels(live.measurementConditions), made({"Capture", "Recorded by", "Capture sources", "Capture created"}));
  EXPECT_EQ(fact(live.measurementConditions, "Capture"), "Live capture (ring buffer at 2027-01-15T08:00:00Z)");
  EXPECT_EQ(live.limitations.back(),
            "The live capture isn't a file, so no SHA-256 is recorded. Save it in Live Signal Monitor to keep it.");
  EXPECT_EQ(live.device.name, "Kay");
}

TEST_F(ReportMakerTest, ACaptureSavedByTheLabIsReadOnceAfterItsSaveAndItsDigestFollowsTheFile) {
  const UUID id = threeDeviceCapture(lab);
  lab.storeCapture(lab.sessions().front(), true);
  lab.waitForWrites();
  world.world->runReady();
  EXPECT_EQ(state.savedCaptureDigests->filesRead(), 1u);
  const auto file = Lab::storageFolder("Captures") / (id.text() + ".pollwickcapture");
  state.apply(ReportSourceRequest::capture(id));
  EXPECT_EQ(document().dataSources[0].sha256, Integrity::sha256Hex(readFileLimited(file, 1 << 20)));
  EXPECT_EQ(state.savedCaptureDigests->filesRead(), 1u);

  // Another program changes the file: the next report reads it again.
  std::ofstream(file, std::ios::binary | std::ios::app) << "\n";
  const ReportDocument changed = document();
  EXPECT_EQ(changed.dataSources[0].sha256, Integrity::sha256Hex(readFileLimited(file, 1 << 20)));
  EXPECT_EQ(state.savedCaptureDigests->filesRead(), 2u);
}

TEST_F(ReportMakerTest, ACaptureDeviceThatIsConnectedGetsItsRegistryFacts) {
  const USBDevice device = plug(5, "Five", 5);
  CaptureDeviceIdentity identity{.deviceKey = device.captureKey(), .label = "Five", .transferCount = 12};
  const ReportDeviceInfo connected = ReportMaker::captureDeviceInfo(identity, model);
  EXPECT_EQ(connected.name, ReportBuilder::deviceInfo(device).name);
  EXPECT_EQ(connected.facts.end()[-2], (ReportFact{"Device facts from",
                                                   "sysfs device registry of the connected device when the report "
                                                   "was made"}));
  EXPECT_EQ(connected.facts.back(), (ReportFact{"Transfers of this device", "12"}));
  unplug(5);
  identity.bcdDevice = 0x0112;
  identity.bcdUSB = 0x0200;
  const ReportDeviceInfo alone = ReportMaker::captureDeviceInfo(identity, model);
  EXPECT_EQ(alone.facts, (std::vector<ReportFact>{{"Device key in capture", identity.deviceKey},
                                                  {"Transfers of this device", "12"},
                                                  {"USB version (bcdUSB)", "2.00"}}));
  EXPECT_EQ(alone.revision, "1.12");
}

TEST_F(ReportMakerTest, TheDiagnosticReportDiagnosesTheDeviceNowAndParsesItsLoadedBuffers) {
  plug(4, "Four", 4);
  model.setDescriptors({{4, {.blobs = {DescriptorBlob{.title = "Device Descriptor",
                                                      .kind = DescriptorBufferKind::device,
                                                      .source = DataSource::deviceRequest}}}}});
  state.choice.set(ReportChoice::diagnostic);
  state.extraConditions.set("Bench: B");
  const ReportDocument d = document();
  EXPECT_EQ(labels(d.measurementConditions),
            made({"Bench", "Device connection", "Capture condition", "Capture sources running", "Payload capture",
                  "Last capture event", "Descriptor buffers checked"}));
  EXPECT_EQ(fact(d.measurementConditions, "Descriptor buffers checked"), "1");
  EXPECT_EQ(d.dataSources.size(), 3u);
  // The live diagnosis's stages, then the empty buffer's issue.
  const auto tables = d.tables();
  ASSERT_EQ(tables.size(), 1u);
  const auto& rows = tables[0].rows;
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r[1] == "Capture pipeline · capture"; }));
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r[1] == "Descriptor · Device Descriptor"; }),
            1);
}

TEST_F(ReportMakerTest, TheExperimentTakesTheTrimmedHypothesisElseThePurposeAndTheLatestAnalysis) {
  DiscoverySession session;
  session.id = UUID::random();
  session.name = "LED";
  session.captures = {SessionCapture{.id = UUID::random(), .label = "Capture A", .sourceFileName = "a.pcapng",
                                     .sourceFormat = "PCAP/PCAPNG"}};
  lab.discoverySessions.set({session});
  state.choice.set(ReportChoice::experiment);
  state.hypothesis.set("  \n");
  EXPECT_EQ(failure(), ReportValidationError::missing("hypothesis"));
  EXPECT_EQ(reportErrorMessage(*failure()), "The report needs a hypothesis. Write what you expected to see.");

  session.purpose = "The LED follows report 2.";
  lab.discoverySessions.set({session});
  lab.discoveryReports.set({{session.id, DiscoveryReport{}}});
  state.conclusion.set("  It does. ");
  const auto paragraph = [](const ReportDocument& d, std::size_t section) {
    return std::get<ReportBlock::Paragraph>(d.sections.at(section).blocks.at(0).value).text;
  };
  const ReportDocument d = document();
  EXPECT_EQ(d.title, "Experiment — LED");
  EXPECT_EQ(paragraph(d, 0), "The LED follows report 2.");
  EXPECT_EQ(paragraph(d, 3), "  It does. ");  // as typed
  EXPECT_EQ(d.tables().size(), 2u);             // the analysis's candidates too

  state.hypothesis.set("\n Mine. \n");
  EXPECT_EQ(paragraph(document(), 0), "Mine.");
}

TEST_F(ReportMakerTest, ProfileSourcesAreSavedBuiltInOrExtension) {
  state.choice.set(ReportChoice::commandVerification);
  const DeviceProfile builtIn = lab.builtInProfiles().front();
  state.profileID.set(builtIn.id);
  const ReportDocument reference = document();
  EXPECT_EQ(fact(reference.measurementConditions, "Profile source"), "Built-in reference");
  EXPECT_EQ(fact(reference.measurementConditions, "Profile"),
            builtIn.name + ", revision " + std::to_string(builtIn.revision));
  DeviceProfile mine = builtIn;
  mine.id = UUID::random();
  mine.manufacturer.clear();
  lab.profiles.set({mine});
  state.profileID.set(mine.id);
  const ReportDocument saved = document();
  EXPECT_EQ(fact(saved.measurementConditions, "Profile source"), "Saved on this computer");
  EXPECT_EQ(fact(saved.device.facts, "Manufacturer"), "not recorded");
  EXPECT_NE(std::find(saved.limitations.begin(), saved.limitations.end(),
                      "The report lists the records stored in the profile. No command was sent to make it."),
            saved.limitations.end());
}

TEST_F(ReportMakerTest, LegacyRunsSayWhatIsKnownOfTheirSequenceAndDevice) {
  state.choice.set(ReportChoice::testExecution);
  StoredTestRun run;
  run.result.id = UUID::random();
  run.result.sequenceID = UUID::random();
  run.result.sequenceName = "Blink";
  run.result.startedAt = Date::fromUnixSeconds(1'790'000'000);
  run.result.finishedAt = run.result.startedAt;
  run.generator = "Pollwick 1.0";
  lab.runs.set({run});
  state.extraLimitations.set("Mine.");
  const ReportDocument gone = document();
  EXPECT_EQ(gone.title, "Test Execution — Blink");
  EXPECT_EQ(labels(gone.measurementConditions), made({"Run made by", "Run started", "Run made on", "Command path"}));
  EXPECT_EQ(fact(gone.measurementConditions, "Run made on"), "this computer (Test Box 3000)");
  EXPECT_EQ(fact(gone.measurementConditions, "Command path"),
            "The computer's device executor, which checks Command Gate before each send; the operator confirmed the "
            "run");
  EXPECT_EQ(gone.device.name, "Unknown");
  const auto first = std::find(gone.limitations.begin(), gone.limitations.end(),
                               "This run was saved before result files existed and its sequence is no longer saved, "
                               "so its steps aren't known.");
  const auto mine = std::find(gone.limitations.begin(), gone.limitations.end(), "Mine.");
  ASSERT_NE(first, gone.limitations.end());
  EXPECT_LT(first, mine);
  EXPECT_EQ(gone.limitations.back(),
            "The device's sysfs facts weren't recorded with this run; only its label is known.");

  lab.sequences.set({TestSequence::make(run.result.sequenceID, "Blink now", UUID::random(), {}, true, 60)});
  run.result.deviceLabel = "Bench LED";
  lab.runs.set({run});
  const ReportDocument saved = document();
  EXPECT_EQ(saved.device.name, "Bench LED");
  EXPECT_NE(std::find(saved.limitations.begin(), saved.limitations.end(),
                      "This run was saved before result files existed. The steps listed are the sequence as it is "
                      "saved now; it may have changed since the run."),
            saved.limitations.end());

  run.sequence = lab.sequences().front();
  run.device = ReportDeviceInfo{.name = "Stored device"};
  lab.runs.set({run});
  const ReportDocument current = document();
  EXPECT_EQ(current.device.name, "Stored device");
  EXPECT_EQ(fact(current.measurementConditions, "Command path"),
            "Command Gate (GatedCommandExecutor), then the computer's device executor, which checks the gate again; "
            "the operator confirmed the run");
  EXPECT_EQ(current.limitations.back(), "Mine.");
}

// ---- Real data ----

TEST_F(ReportMakerTest, EveryRecordedDeviceMakesValidDeviceAndDescriptorReports) {
  POLLWICK_REQUIRE_FIXTURES();
  std::vector<std::filesystem::path> recordings;
  for (const auto& entry : std::filesystem::directory_iterator(testing::fixturesDir() / "devices")) {
    if (entry.path().extension() == ".umockdev") recordings.push_back(entry.path());
  }
  ASSERT_FALSE(recordings.empty());
  world.addRecordings(recordings);
  int built = 0;
  for (const USBDevice& device : model.devices()) {
    state.choice.set(ReportChoice::deviceAnalysis);
    state.deviceSource.set(DeviceAnalysisSource::connected(device.id));
    EXPECT_EQ(document().title, "Device Analysis — " + device.displayName());
    bool read = false;
    model.readDescriptorsFromDevice(device, [&] { read = true; });
    for (int i = 0; i < 2000 && !read; ++i) {
      world.world->runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto* blobs = model.descriptors(device.id);
    if (blobs == nullptr) continue;
    for (const DescriptorBlob& blob : *blobs) {
      state.choice.set(ReportChoice::descriptor);
      state.descriptorSource.set(DescriptorSource::ofDevice(device.id, blob.id()));
      const ReportDocument d = document();
      EXPECT_EQ(d.dataSources[0].name, blob.title);
      ++built;
    }
  }
  EXPECT_GT(built, 0);
}

TEST_F(ReportMakerTest, TheImportedBulkCaptureMakesValidCaptureReports) {
  POLLWICK_REQUIRE_FIXTURES();
  const Bytes recording =
      readFileLimited(testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng", std::uint64_t{1} << 30);
  const CaptureFileImport import = CaptureFileReader::read(recording, "usbpcap-vendor-bulk.pcapng");
  const UUID id = UUID::random();
  lab.storeCapture(std::make_shared<const CaptureDocument>(CaptureDocument::make(
                       id, "usbpcap-vendor-bulk", CaptureDocument::Role::imported, Date::fromUnixSeconds(1'790'000'000),
                       "Pollwick 1.0", {CaptureSourceKind::captureFile}, {}, import.events, {}, import.droppedByCapture,
                       import.notes)),
                   false);
  state.apply(ReportSourceRequest::capture(id));
  const ReportDocument communication = document();
  state.choice.set(ReportChoice::performance);
  const ReportDocument performance = document();
  EXPECT_EQ(communication.dataSources.size(), 1u);
  EXPECT_EQ(performance.dataSources.size(), 1u);
}

}  // namespace
}  // namespace pollwick
