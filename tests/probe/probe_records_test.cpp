#include <gtest/gtest.h>

#include "pollwick/core/json_impl.hpp"
#include "pollwick/probe/direct_probe.hpp"
#include "pollwick/probe_records/probe_records.hpp"
#include "pollwick/probe_records/probe_run_record.hpp"
#include "probe_test_support.hpp"

namespace pollwick {
namespace {

json::Value parsed(std::string_view text) { return json::parse(text); }

ProbeStep cachedStep() {
  ProbeStep s;
  s.id = UUID::random();
  s.name = "Cached configuration descriptor";
  s.kind = ProbeStepKind::osCache;
  s.outcome = ProbeStepOutcome::data;
  s.requested = s.received = 9;
  s.bytes = Bytes{9, 2, 9, 0, 0, 1, 0, 0x80, 50};
  s.decoded = {"Total 9 bytes, 0 interface(s), value 1"};
  s.timestamp = 0.125;
  return s;
}

ProbeStep readStep() {
  ProbeStep s;
  s.id = UUID::random();
  s.name = "Bulk IN 0x81 read 1/2";
  s.kind = ProbeStepKind::bulkIn;
  s.endpoint = std::uint8_t{0x81};
  s.outcome = ProbeStepOutcome::timeout;
  s.ioReturn = IOReturn::timeout;
  s.reason = std::string(DirectProbe::readTimeoutText);
  s.requested = 64;
  s.withheldReason = "Biometric device: received bytes over 64 B aren't kept (Probe Options).";
  s.transferID = 18446744073709551615ull;
  s.timestamp = 2.5;
  s.duration = 0.5;
  return s;
}

DirectProbeRun sampleRun() {
  USBDevice device = testing::scriptedDevice();
  DirectProbeRun run(UUID::random(), Date{700000000.25}, DirectProbeOptions{},
                     ProbeDeviceIdentity::from(device, true));
  run.finishedAt = Date{700000001.5};
  run.steps = {cachedStep(), readStep()};
  InterfaceAccess access;
  access.number = 1;
  access.interfaceClass = std::uint8_t{3};
  access.owners = {"usbhid"};
  access.ioReturn = IOReturn::exclusiveAccess;
  access.reason = "Owned by usbhid.";
  access.pipes = {{0x81, TransferType::interrupt, 8, 10}};
  run.interfaces = {access};
  ActivityEntry e;
  e.id = UUID::random();
  e.date = Date{700000000.5};
  e.kind = ActivityKind::requestCompleted;
  e.title = "GET_DESCRIPTOR Device";
  e.detail = "18 / 18 B";
  e.ioReturn = 0;
  e.transferID = 1;
  run.activity = {e};
  TransferEvent t;
  t.id = 1;
  t.deviceKey = "1209:0001@01200000";
  t.origin = "Direct Analysis: GET_DESCRIPTOR Device";
  t.statusCode = IOReturn::timeout;
  t.payload = PayloadState::withheld("kept out");
  run.transfers = {t};
  run.descriptors = {DescriptorBlob{"Device", DescriptorBufferKind::device, DataSource::deviceRequest,
                                    Bytes{18, 1}, Date{700000000.75}, ""}};
  run.stages = DirectProbe::stageResults(run, true);
  run.cancelled = true;
  run.limitations = DirectProbe::standardLimitations();
  return run;
}

TEST(ProbeRecords, EnumerationsKeepTheirOrderNamesAndTitles) {
  EXPECT_EQ(allDirectStages().front(), DirectStage::deviceDetected);
  EXPECT_EQ(allDirectStages().back(), DirectStage::ledCommandVerified);
  EXPECT_EQ(title(DirectStage::interfaceAccessible), "USB Interface Accessible");
  EXPECT_EQ(title(ActivityKind::interfaceClosed), "Interface Released");
  EXPECT_EQ(level(ActivityKind::note), AnalysisLevel::info);
  EXPECT_EQ(level(ActivityKind::skipped), AnalysisLevel::warning);
  EXPECT_EQ(level(ActivityKind::requestFailed), AnalysisLevel::error);
  EXPECT_EQ(allActivityKinds().size(), 14u);
  EXPECT_EQ(title(ProbeStepOutcome::stall), "STALL");
  EXPECT_EQ(title(ProbeStepKind::control), "Control (EP0)");
  EXPECT_EQ(title(ProbeStepKind::osCache), "Kernel Cache");
  for (const auto o : {ProbeStepOutcome::data, ProbeStepOutcome::zeroLength, ProbeStepOutcome::timeout,
                       ProbeStepOutcome::stall, ProbeStepOutcome::denied, ProbeStepOutcome::error,
                       ProbeStepOutcome::notSupported}) {
    EXPECT_EQ(answered(o), o == ProbeStepOutcome::data || o == ProbeStepOutcome::zeroLength) << rawValue(o);
    EXPECT_EQ(probeStepOutcomeFromRaw(rawValue(o)), o);
  }
  EXPECT_EQ(probeStepKindFromRaw("interruptIn"), ProbeStepKind::interruptIn);
  EXPECT_EQ(probeStepKindFromRaw("InterruptIn"), std::nullopt);
  EXPECT_EQ(stageStateFromRaw("notTested"), StageState::notTested);
  EXPECT_EQ(activityKindFromRaw("interfaceReleased"), std::nullopt);
}

TEST(ProbeRecords, IOReturnTextsAndPipeLabels) {
  ActivityEntry e;
  EXPECT_EQ(e.ioReturnText(), std::nullopt);
  e.ioReturn = 0;
  EXPECT_EQ(e.ioReturnText(), "0x00000000");
  e.ioReturn = -536870186;
  EXPECT_EQ(e.ioReturnText(), "0xE00002D6");
  EXPECT_EQ(ProbeStep{}.ioReturnText(), "0x00000000");

  const std::vector<ProbePipe> pipes{{0x02, TransferType::bulk, 64, 0}, {0x81, TransferType::interrupt, 8, 1}};
  EXPECT_EQ(DirectProbe::pipeLabels(pipes), (std::vector<std::string>{"EP 0x02 Bulk", "EP 0x81 Interrupt"}));
  EXPECT_FALSE(pipes[0].isIn());
  EXPECT_TRUE(pipes[1].isIn());
}

TEST(ProbeRecords, FieldLinesNameEachFieldOfTheTopDescriptorsOnly) {
  EXPECT_TRUE(DirectProbe::fieldLines({}).empty());
  const Bytes device{18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x09, 0x12, 0x01, 0x00, 0x00, 0x01, 1, 2, 3, 1};
  const auto analysis = DescriptorParser::parse(device, DescriptorBufferKind::device);
  ASSERT_FALSE(analysis.descriptors.empty());
  const auto lines = DirectProbe::fieldLines({analysis.descriptors.front()});
  ASSERT_EQ(lines.size(), analysis.descriptors.front().fields.size());
  EXPECT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines.front(), "bLength: " + analysis.descriptors.front().fields.front().display.str());
  ParsedDescriptor empty;
  EXPECT_TRUE(DirectProbe::fieldLines({empty}).empty());
}

TEST(ProbeRecords, ActivityEntryWithoutCodeOrTransferWritesSixKeys) {
  ActivityEntry e;
  e.id = *UUID::parse("0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3");
  e.date = Date{10.5};
  e.title = "Device present";
  const json::Value v = e.toJSON(DateForm::secondsSinceReferenceDate);
  EXPECT_EQ(v.size(), 6u);
  EXPECT_EQ(v["id"], "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
  EXPECT_EQ(v["date"], 10.5);
  EXPECT_EQ(ActivityEntry::fromJSON(json::In(v), DateForm::secondsSinceReferenceDate), e);
  e.ioReturn = IOReturn::timeout;
  EXPECT_EQ(e.toJSON(DateForm::secondsSinceReferenceDate)["ioReturn"], -536870186);
}

TEST(ProbeRecords, CachedStepHasNoSetupEndpointOrTransferKey) {
  const ProbeStep s = cachedStep();
  const json::Value v = s.toJSON();
  for (const char* key : {"setup", "endpoint", "transferID", "withheldReason", "duration"}) {
    EXPECT_FALSE(v.contains(key)) << key;
  }
  EXPECT_EQ(v["bytes"], json::Value::array({9, 2, 9, 0, 0, 1, 0, 128, 50}));
  EXPECT_EQ(ProbeStep::fromJSON(json::In(v)), s);
  const ProbeStep read = readStep();
  const json::Value readJSON = read.toJSON();
  EXPECT_EQ(readJSON["transferID"], 18446744073709551615ull);
  EXPECT_EQ(ProbeStep::fromJSON(json::In(readJSON)), read);
}

TEST(ProbeRecords, StepReadingIsStrict) {
  const json::Value good = readStep().toJSON();
  const auto fails = [](json::Value v) {
    EXPECT_THROW(ProbeStep::fromJSON(json::In(v)), json::JSONFailure) << v.dump();
  };
  json::Value v = good;
  v.erase("decoded");
  fails(v);
  v = good;
  v["kind"] = "BulkIn";
  fails(v);
  v = good;
  v["outcome"] = "Timeout";
  fails(v);
  v = good;
  v["bytes"] = json::Value::array({1, 256});
  fails(v);
  v = good;
  v["bytes"] = json::Value::array({-1});
  fails(v);
  v = good;
  v["endpoint"] = 256;
  fails(v);
  v = good;
  v["ioReturn"] = 3758097110ll;  // the unsigned pattern, beyond 32 signed bits
  fails(v);
  v = good;
  v["transferID"] = -1;
  fails(v);
  v = good;
  v["id"] = "not-a-uuid";
  fails(v);
  v = good;
  v["requested"] = 1.5;
  fails(v);

  // Optional keys may be null; unknown keys are ignored; a lower-case UUID reads.
  v = good;
  v["bytes"] = nullptr;
  v["extra"] = "ignored";
  v["id"] = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
  const ProbeStep read = ProbeStep::fromJSON(json::In(v));
  EXPECT_EQ(read.bytes, std::nullopt);
  EXPECT_EQ(read.id.text(), "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
  // No relation between fields is checked.
  v = good;
  v["received"] = 1000;
  EXPECT_EQ(ProbeStep::fromJSON(json::In(v)).received, 1000);
}

TEST(ProbeRecords, InterfaceAccessAndPipesRoundTripAndCheckWidths) {
  const DirectProbeRun run = sampleRun();
  const InterfaceAccess& a = run.interfaces.front();
  const json::Value v = a.toJSON();
  EXPECT_EQ(v["ioReturn"], -536870203);
  EXPECT_FALSE(v.contains("interfaceSubClass"));
  EXPECT_EQ(v["pipes"][0]["type"], "interrupt");
  EXPECT_EQ(InterfaceAccess::fromJSON(json::In(v)), a);
  json::Value bad = v;
  bad["interfaceClass"] = 300;
  EXPECT_THROW(InterfaceAccess::fromJSON(json::In(bad)), json::JSONFailure);
  bad = v;
  bad["pipes"][0]["address"] = 0x181;
  EXPECT_THROW(InterfaceAccess::fromJSON(json::In(bad)), json::JSONFailure);
}

TEST(ProbeRunRecord, FreshRunWritesEmptyListsAndNoFinishDate) {
  const DirectProbeRun run(UUID::random(), Date{1}, DirectProbeOptions{}, ProbeDeviceIdentity{});
  const json::Value v = run.toJSON();
  EXPECT_FALSE(v.contains("finishedAt"));
  for (const char* key : {"steps", "interfaces", "activity", "transfers", "descriptors", "stages", "limitations"}) {
    EXPECT_EQ(v[key], json::Value::array()) << key;
  }
  EXPECT_EQ(v["cancelled"], false);
  EXPECT_EQ(DirectProbeRun::fromJSON(json::In(v)), run);
}

TEST(ProbeRunRecord, WholeRunRoundTripsInBothDateForms) {
  const DirectProbeRun run = sampleRun();
  for (const DateForm form : {DateForm::secondsSinceReferenceDate, DateForm::iso8601}) {
    const std::string text = json::write(run.toJSON(form));
    const json::Value value = json::parse(text);
    DirectProbeRun back = DirectProbeRun::fromJSON(json::In(value), form);
    if (form == DateForm::iso8601) {
      // ISO dates keep whole seconds.
      EXPECT_EQ(back.startedAt.sinceReferenceDate, 700000000.0);
      back.startedAt = run.startedAt;
      back.finishedAt = run.finishedAt;
      back.activity.front().date = run.activity.front().date;
      back.descriptors.front().capturedAt = run.descriptors.front().capturedAt;
    }
    EXPECT_EQ(back, run);
    EXPECT_EQ(hashValue(back), hashValue(run));
  }
}

TEST(ProbeRunRecord, ReadingFailsOnMissingKeysAndChecksEveryNestedValue) {
  const json::Value good = sampleRun().toJSON();
  const auto fails = [](const json::Value& v) {
    EXPECT_THROW(DirectProbeRun::fromJSON(json::In(v)), json::JSONFailure) << v.dump();
  };
  json::Value v = good;
  v.erase("limitations");
  fails(v);
  v = good;
  v["options"].erase("readAttempts");
  fails(v);
  v = good;
  v["device"]["vendorID"] = 65536;
  fails(v);
  v = good;
  v["device"]["locationID"] = -1;
  fails(v);
  v = good;
  v["activity"][0]["kind"] = "RequestCompleted";
  fails(v);
  v = good;
  v["transfers"][0]["payload"] = "bytes";
  fails(v);
  v = good;
  v["descriptors"][0]["bytes"] = json::Value::array({512});
  fails(v);
  v = good;
  v["stages"][0]["state"] = "maybe";
  fails(v);
  const json::Value notAnObject = json::Value::array();
  fails(notAnObject);

  v = good;
  v["finishedAt"] = nullptr;
  EXPECT_EQ(DirectProbeRun::fromJSON(json::In(v)).finishedAt, std::nullopt);
}

TEST(ProbeRunRecord, StageResultAndPipeReads) {
  DirectProbeRun run = sampleRun();
  run.stages.push_back({DirectStage::deviceDetected, StageState::no, "second"});
  EXPECT_EQ(run.stageResult(DirectStage::deviceDetected)->state, StageState::yes);
  run.stages.clear();
  EXPECT_EQ(run.stageResult(DirectStage::deviceDetected), std::nullopt);
  EXPECT_EQ(run.pipeReads().size(), 1u);
  run.steps = {cachedStep()};
  EXPECT_TRUE(run.pipeReads().empty());
}

TEST(ProbeRunRecord, OptionsClampWhenMadeButNotWhenRead) {
  struct Case {
    std::int64_t timeout, attempts, wantTimeout, wantAttempts;
  };
  for (const Case c : {Case{20, 0, 50, 1}, Case{9000, 7, 5000, 5}, Case{10, 9, 50, 5}, Case{60000, -3, 5000, 1},
                       Case{500, 2, 500, 2}}) {
    const auto o = DirectProbeOptions::make(true, false, c.timeout, c.attempts, true);
    EXPECT_EQ(o.readTimeoutMs, c.wantTimeout);
    EXPECT_EQ(o.readAttempts, c.wantAttempts);
    EXPECT_TRUE(o.standardRequests);
    EXPECT_FALSE(o.readInPipes);
    EXPECT_TRUE(o.keepLargeInboundPayloads);
  }
  const DirectProbeOptions defaults;
  EXPECT_EQ(defaults.readTimeoutMs, 500);
  EXPECT_EQ(defaults.readAttempts, 2);
  EXPECT_FALSE(defaults.keepLargeInboundPayloads);

  const json::Value v = parsed(
      R"({"standardRequests":true,"readInPipes":true,"readTimeoutMs":20,"readAttempts":99,"keepLargeInboundPayloads":false})");
  const DirectProbeOptions read = DirectProbeOptions::fromJSON(json::In(v));
  EXPECT_EQ(read.readTimeoutMs, 20);
  EXPECT_EQ(read.readAttempts, 99);
  EXPECT_EQ(read.clamped().readTimeoutMs, 50);
  EXPECT_EQ(read.clamped().readAttempts, 5);
}

TEST(ProbeRunRecord, IdentityFollowsWhatTheRegistryReported) {
  USBDevice d = testing::scriptedDevice();
  d.product = std::string();
  d.manufacturer = std::string("Quillory");
  EXPECT_EQ(ProbeDeviceIdentity::from(d, false).name, "");
  d.product = Observed<std::string>::unavailable();
  EXPECT_EQ(ProbeDeviceIdentity::from(d, false).name, "Quillory device");
  d.manufacturer = Observed<std::string>::notSupported();
  const ProbeDeviceIdentity unnamed = ProbeDeviceIdentity::from(d, true);
  EXPECT_EQ(unnamed.name, "USB Device");
  EXPECT_EQ(unnamed.manufacturer, std::nullopt);
  EXPECT_TRUE(unnamed.looksBiometric);

  d.vendorID = Observed<std::uint16_t>::unavailable();
  d.speed = Observed<USBSpeed>::notSupported();
  const ProbeDeviceIdentity id = ProbeDeviceIdentity::from(d, false);
  EXPECT_EQ(id.vidPidText(), "0000:0001");
  EXPECT_FALSE(id.toJSON().contains("speed"));
  EXPECT_EQ(id.captureKey, d.captureKey());
  EXPECT_EQ(id.captureLabel, d.captureLabel());

  d.speed = USBSpeed::superSpeedPlus;
  EXPECT_EQ(ProbeDeviceIdentity::from(d, false).speed, "SuperSpeed+ Gen 2");
}

}  // namespace
}  // namespace pollwick
