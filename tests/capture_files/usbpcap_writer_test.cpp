#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_paths.hpp"
#include "transfer_builders.hpp"

#include "pollwick/capture/capture_document.hpp"
#include "pollwick/capture_files/capture_bytes.hpp"
#include "pollwick/capture_files/capture_file_reader.hpp"
#include "pollwick/capture_files/container_parser.hpp"
#include "pollwick/capture_files/usbpcap_writer.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {
namespace usbpcap_writer_test {

using testing::IN;
using testing::OUT;

constexpr std::int64_t start = 1767225600LL * 1000000000;  // 2026-01-01, in nanoseconds
const Bytes getDescriptor{0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};
const Bytes vendorOut{0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00};

TransferEvent transfer(double t, TransferType type, std::uint8_t endpoint, Bytes data = {}, std::string device = "A") {
  TransferEvent e = testing::transferAt(t, std::move(device));
  e.transferType = type;
  e.endpointAddress = endpoint;
  e.direction = (endpoint & 0x80) != 0 ? IN : OUT;
  e.payload = PayloadState::captured(data, static_cast<std::int64_t>(data.size()));
  e.status = CompletionStatus::success;
  e.duration = 0.001;
  return e;
}

TransferEvent control(double t, const Bytes& setup, Bytes data = {}, std::uint8_t endpoint = 0x00) {
  TransferEvent e = transfer(t, TransferType::control, endpoint, std::move(data));
  e.setup = SetupPacket::fromBytes(setup);
  e.direction = e.setup->direction();
  return e;
}

// One written USBPcap packet, its header fields read back.
struct Written {
  std::int64_t time = 0;  // nanoseconds after the start
  std::int64_t length = 0;
  std::uint64_t headerLength = 0;
  std::uint64_t irp = 0;
  std::uint64_t status = 0;
  std::uint64_t function = 0;
  std::uint64_t info = 0;
  std::uint64_t bus = 0;
  std::uint64_t device = 0;
  std::uint64_t endpoint = 0;
  std::uint64_t type = 0;
  std::uint64_t dataLength = 0;
  std::optional<std::uint64_t> stage;
  Bytes payload;
};

std::vector<Written> packetsOf(const Bytes& file) {
  std::vector<Written> out;
  for (const RawPacket& p : ContainerParser::parse(file).packets) {
    const auto field = [&](std::int64_t offset, std::int64_t width) {
      return readUnsigned(p.data, offset, width, false).value();
    };
    Written w;
    w.time = p.timestamp.value() - start;
    w.length = static_cast<std::int64_t>(p.data.size());
    EXPECT_EQ(p.originalLength, w.length);
    w.headerLength = field(0, 2);
    w.irp = field(2, 8);
    w.status = field(10, 4);
    w.function = field(14, 2);
    w.info = field(16, 1);
    w.bus = field(17, 2);
    w.device = field(19, 2);
    w.endpoint = field(21, 1);
    w.type = field(22, 1);
    w.dataLength = field(23, 4);
    if (w.headerLength == 28) w.stage = field(27, 1);
    w.payload = sliceBytes(p.data, static_cast<std::int64_t>(w.headerLength), 1 << 20);
    EXPECT_EQ(w.payload.size(), w.dataLength);
    out.push_back(w);
  }
  return out;
}

std::vector<Written> written(const std::vector<TransferEvent>& events) {
  return packetsOf(USBPcapWriter::write(events, ""));
}

CaptureExportError exportError(const std::vector<TransferEvent>& events, const std::string& comment = "") {
  try {
    USBPcapWriter::write(events, comment);
  } catch (const CaptureExportFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "the export succeeded";
  return {};
}

TEST(USBPcapWriter, EmptyExportIsTwoBlocks) {
  const Bytes file = USBPcapWriter::write(std::vector<TransferEvent>{}, "");
  EXPECT_EQ(Hex::string(file, ""),
            // section header: byte-order magic, 1.0, unknown length, an empty comment
            "0A0D0D0A24000000"
            "4D3C2B1A01000000FFFFFFFFFFFFFFFF"
            "0100000000000000"
            "24000000"
            // interface description: USBPcap, snap length 65535, microseconds
            "0100000020000000"
            "F9000000FFFF0000"
            "0900010006000000"
            "00000000"
            "20000000");
  // The comment's UTF-8 bytes, padded to a multiple of 4.
  const Bytes commented = USBPcapWriter::write(std::vector<TransferEvent>{}, "caf\xC3\xA9");
  EXPECT_EQ(commented.size(), 76u);
  EXPECT_EQ(ContainerParser::parse(commented).comments, std::vector<std::string>{"caf\xC3\xA9"});
}

// Each event's time is its completion; the time line starts at the
// earliest start, wherever that event stands in the list, so no transfer is
// moved. Transfers are numbered in time order.
TEST(USBPcapWriter, TimeLineStartsAtTheEarliestTransfer) {
  const auto packets = written({transfer(100.0, TransferType::bulk, 0x81), transfer(100.5, TransferType::bulk, 0x81),
                                transfer(40.0, TransferType::bulk, 0x81)});
  ASSERT_EQ(packets.size(), 6u);
  const std::vector<std::pair<std::int64_t, std::uint64_t>> expected{
      {0, 4097u}, {1000000, 4097u}, {60000000000, 4098u}, {60001000000, 4098u}, {60500000000, 4099u},
      {60501000000, 4099u}};
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(std::make_pair(packets[i].time, packets[i].irp), expected[i]) << "packet " << i;
  }
}

// A capture read from a file, exported and read again keeps its clock: the
// same packet times, to the microsecond, and the same wall-clock times and
// durations for every transfer.
TEST(USBPcapWriter, ExportKeepsTheCaptureClock) {
  // 2025-06-20 03:31:31.158 UTC, and transfers at times whose microseconds a
  // float of seconds holds only approximately.
  const Date recorded = Date::fromUnixSeconds(1750390291.158);
  std::vector<USBPcapTransfer> original;
  const std::vector<std::pair<double, double>> timesAndDurations{
      {0, 0.000125}, {0.000123, 0.001}, {0.1, 0.000001}, {0.289999, 0.000999}, {1.000001, 0.0001}, {7.654321, 0.25}};
  for (const auto& [time, duration] : timesAndDurations) {
    original.push_back({time, 0x81, TransferType::bulk, std::nullopt, {1, 2}, 0, duration, 3});
  }
  const Bytes file = USBPcapWriter::encode(original, "", 1, recorded);
  const std::vector<RawPacket> before = ContainerParser::parse(file).packets;
  ASSERT_EQ(before.front().timestamp, 1750390291158000000);

  const CaptureFileImport first = CaptureFileReader::read(file, "recorded.pcapng");
  const Bytes exported = USBPcapWriter::write(first.events, "");
  const std::vector<RawPacket> after = ContainerParser::parse(exported).packets;
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].timestamp, before[i].timestamp) << "packet " << i;

  const CaptureFileImport second = CaptureFileReader::read(exported, "pollwick-transfers.pcapng");
  ASSERT_EQ(second.events.size(), first.events.size());
  for (std::size_t i = 0; i < first.events.size(); ++i) {
    SCOPED_TRACE(i);
    const TransferEvent& was = *first.events[i];
    const TransferEvent& now = *second.events[i];
    ASSERT_TRUE(now.wallClock.has_value());
    EXPECT_NEAR(now.wallClock->unixSeconds(), was.wallClock->unixSeconds(), 1e-7);
    EXPECT_NEAR(now.timestamp, was.timestamp, 1e-9);
    EXPECT_NEAR(now.duration.value(), was.duration.value(), 1e-9);
  }

  // A saved capture keeps whole seconds of its wall-clock times: the clock is
  // then placed by the transfer whose second began the latest before it
  // (here 0.062321 s before the last completion), never a second off.
  std::vector<TransferEvent> saved;
  for (const TransferPointer& e : first.events) {
    saved.push_back(*e);
    saved.back().wallClock = Date{std::floor(e->wallClock->sinceReferenceDate)};
  }
  const std::int64_t placed = ContainerParser::parse(USBPcapWriter::write(saved, "")).packets.front().timestamp.value();
  EXPECT_EQ(placed, 1750390291158000000 - 62321000);
}

// A capture imported, exported, saved as a capture document, loaded again
// (as after a restart) and exported again gives the same packet times: the
// saved wall-clock times keep their parts of a second.
TEST(USBPcapWriter, ExportAfterSavingAndLoadingKeepsThePacketTimes) {
  // Not on a whole second, and every transfer within the same second.
  const Date recorded = Date::fromUnixSeconds(1464507380.807001);
  std::vector<USBPcapTransfer> original;
  for (const auto& [time, duration] : std::vector<std::pair<double, double>>{
           {0, 0.000125}, {0.000123, 0.001}, {0.1, 0.000001}, {0.150001, 0.0001}, {0.18, 0.0125}}) {
    original.push_back({time, 0x81, TransferType::bulk, std::nullopt, {1, 2}, 0, duration, 3});
  }
  const CaptureFileImport imported =
      CaptureFileReader::read(USBPcapWriter::encode(original, "", 1, recorded), "recorded.pcapng");
  const std::vector<RawPacket> before = ContainerParser::parse(USBPcapWriter::write(imported.events, "")).packets;

  const auto folder = makePrivateTemporaryFolder("pollwick-usbpcap-");
  const auto path = folder / "recorded.pollwickcapture";
  CaptureDocument::make(UUID::random(), "recorded", CaptureDocument::Role::imported, recorded, "Pollwick", {}, {},
                        imported.events, {}, 0, {})
      .save(path);
  const CaptureDocument loaded = CaptureDocument::load(path);
  std::filesystem::remove_all(folder);
  const std::vector<RawPacket> after = ContainerParser::parse(USBPcapWriter::write(loaded.events, "")).packets;

  ASSERT_EQ(after.size(), before.size());
  ASSERT_EQ(before.front().timestamp, 1464507380807001000);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].timestamp, before[i].timestamp) << "packet " << i;
}

TEST(USBPcapWriter, DevicesAreNumberedByKey) {
  TransferEvent untyped = transfer(0.3, TransferType::bulk, 0x81, {}, "0");
  untyped.transferType = Observed<TransferType>::unavailable();
  const auto packets = written({transfer(0, TransferType::bulk, 0x81, {}, "B"),
                                transfer(0.1, TransferType::bulk, 0x81, {}, "A"),
                                transfer(0.2, TransferType::bulk, 0x81, {}, "B"), untyped});
  ASSERT_EQ(packets.size(), 6u);  // the untyped event writes nothing but takes number 1
  EXPECT_EQ(packets[0].device, 3u);
  EXPECT_EQ(packets[2].device, 2u);
  EXPECT_EQ(packets[4].device, 3u);
  for (const Written& p : packets) EXPECT_EQ(p.bus, 1u);
}

TEST(USBPcapWriter, BulkAndInterruptPackets) {
  const auto out = written({transfer(0, TransferType::bulk, 0x02, {1, 2, 3})});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].length, 30);
  EXPECT_EQ(out[0].payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(out[0].info, 0u);
  EXPECT_EQ(out[0].function, 9u);
  EXPECT_EQ(out[0].type, 3u);
  EXPECT_FALSE(out[0].stage.has_value());
  EXPECT_EQ(out[1].length, 27);
  EXPECT_EQ(out[1].info, 1u);
  EXPECT_EQ(out[1].time, 1000000);

  const auto in = written({transfer(0, TransferType::interrupt, 0x83, {4, 5})});
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].length, 27);
  EXPECT_EQ(in[1].payload, (Bytes{4, 5}));
  EXPECT_EQ(in[1].type, 1u);
  EXPECT_EQ(in[1].endpoint, 0x83u);

  // Isochronous packets carry start frame, packet count, error count and one
  // packet descriptor, as other readers require.
  TransferEvent failed = transfer(0, TransferType::isochronous, 0x81, {6, 7, 8});
  failed.status = CompletionStatus::overrun;
  const auto iso = written({failed});
  ASSERT_EQ(iso.size(), 2u);
  EXPECT_EQ(iso[0].headerLength, 51u);
  EXPECT_EQ(iso[0].type, 0u);
  EXPECT_TRUE(iso[0].payload.empty());
  EXPECT_EQ(iso[1].payload, (Bytes{6, 7, 8}));
  const Bytes file = USBPcapWriter::write(std::vector<TransferEvent>{failed}, "");
  const Bytes completion = ContainerParser::parse(file).packets.at(1).data;
  EXPECT_EQ(Hex::string(sliceBytes(completion, 27, 24), ""), "0000000001000000010000000000000003000000040000C0");
}

TEST(USBPcapWriter, ControlPackets) {
  TransferEvent shortOut = control(0, vendorOut, {1, 2, 3, 4});
  shortOut.duration = 0.0000015;
  const auto out = written({shortOut});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].stage, 0u);
  EXPECT_EQ(out[0].payload, vendorOut);
  EXPECT_EQ(out[1].stage, 1u);
  EXPECT_EQ(out[1].payload, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(out[1].time, 1000);
  EXPECT_EQ(out[2].stage, 3u);  // the same time as the data stage, after it
  EXPECT_EQ(out[2].time, 1000);
  EXPECT_EQ(out[2].dataLength, 0u);
  for (const Written& p : out) {
    EXPECT_EQ(p.type, 2u);
    EXPECT_EQ(p.function, 8u);
    EXPECT_EQ(p.headerLength, 28u);
  }

  // Direction by the setup, even with an endpoint recorded as OUT.
  const auto in = written({control(0, getDescriptor, Bytes(18, 7), 0x00)});
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].length, 36);
  EXPECT_EQ(in[1].stage, 3u);
  EXPECT_EQ(in[1].payload, Bytes(18, 7));
}

TEST(USBPcapWriter, StatusAndDuration) {
  TransferEvent cancelled = transfer(0, TransferType::bulk, 0x81);
  cancelled.status = CompletionStatus::cancelled;
  TransferEvent timeout = transfer(1, TransferType::bulk, 0x81);
  timeout.status = CompletionStatus::timeout;
  timeout.duration = Observed<double>::unavailable();
  TransferEvent instant = transfer(2, TransferType::bulk, 0x81);
  instant.duration = 0.0;
  const auto packets = written({cancelled, timeout, instant});
  ASSERT_EQ(packets.size(), 6u);
  EXPECT_EQ(packets[1].status, 0u);
  EXPECT_EQ(packets[3].status, 0xC0000004u);
  EXPECT_EQ(packets[3].time - packets[2].time, 100000);
  EXPECT_EQ(packets[5].time - packets[4].time, 1000);
}

// Times and durations that are not finite or far out of range are held in
// range before they become whole microseconds.
TEST(USBPcapWriter, OutlandishTimesAreClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<USBPcapTransfer> transfers;
  for (double time : {nan, -inf, inf, 1e300, -1e300}) {
    for (double duration : {nan, inf, -inf, 1e300}) {
      transfers.push_back({time, 0x81, TransferType::bulk, std::nullopt, {}, 0, duration, 1});
    }
  }
  const Bytes file = USBPcapWriter::encode(transfers, "", 1, Date::fromUnixSeconds(1767225600));
  EXPECT_EQ(ContainerParser::parse(file).packets.size(), transfers.size() * 2);
  // A start date beyond the range is clamped too.
  EXPECT_NO_THROW(USBPcapWriter::encode(transfers, "", 1, Date{inf}));
  EXPECT_NO_THROW(USBPcapWriter::encode(transfers, "", 1, Date{nan}));

  TransferEvent e = transfer(nan, TransferType::bulk, 0x81);
  e.duration = nan;
  const auto packets = written({e});
  EXPECT_EQ(packets[0].time, 0);
  EXPECT_EQ(packets[1].time, 100000);
}

TEST(USBPcapWriter, LimitsOfTheFormat) {
  EXPECT_NO_THROW(USBPcapWriter::write(std::vector<TransferEvent>{}, std::string(65535, 'c')));
  const CaptureExportError comment = exportError({}, std::string(65536, 'c'));
  EXPECT_EQ(comment, (CaptureExportError{CaptureExportError::Kind::commentTooLong, 65536}));
  EXPECT_EQ(comment.message(), "The file comment is 65536 bytes long; a pcapng comment can hold at most 65535 bytes.");

  std::vector<TransferEvent> many;
  for (int i = 0; i < 65536; ++i) many.push_back(transfer(0, TransferType::bulk, 0x81, {}, fmt::format("{}", i)));
  const CaptureExportError devices = exportError(many);
  EXPECT_EQ(devices, (CaptureExportError{CaptureExportError::Kind::tooManyDevices, 65536}));
  EXPECT_EQ(devices.message(),
            "The transfers come from 65536 devices; a USBPcap capture file can number at most 65535. Export fewer "
            "devices at a time.");
  many.pop_back();
  std::uint64_t highest = 0;
  for (const Written& p : packetsOf(USBPcapWriter::write(many, ""))) highest = std::max(highest, p.device);
  EXPECT_EQ(highest, 65535u);
}

// Keys that differ only in how an accent is encoded name one device.
TEST(USBPcapWriter, ComposedKeysAreOneDevice) {
  const auto packets = written({transfer(0, TransferType::bulk, 0x81, {}, "e\xCC\x81"),
                                transfer(0, TransferType::bulk, 0x81, {}, "\xC3\xA9"),
                                transfer(0, TransferType::bulk, 0x81, {}, "f")});
  ASSERT_EQ(packets.size(), 6u);
  EXPECT_EQ(packets[0].device, 2u);  // "f" (U+0066) sorts before "é" (U+00E9)
  EXPECT_EQ(packets[1].device, 2u);
  EXPECT_EQ(packets[2].device, 1u);
}

TEST(USBPcapWriter, ReadsBack) {
  TransferEvent controlNoData = control(0.2, {0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
  TransferEvent stalled = transfer(0.3, TransferType::interrupt, 0x82, {9});
  stalled.status = CompletionStatus::error;
  TransferEvent withheld = transfer(0.4, TransferType::bulk, 0x02);
  withheld.payload = PayloadState::withheld("biometric");
  // A control transfer without a setup goes out as a data stage and its
  // completion, and still reads back.
  TransferEvent noSetup = transfer(0.5, TransferType::control, 0x80, {5, 6});
  const std::vector<TransferEvent> events{control(0, getDescriptor, Bytes(18, 1)),
                                          control(0.1, vendorOut, {1, 2, 3, 4}),
                                          controlNoData,
                                          stalled,
                                          withheld,
                                          noSetup,
                                          transfer(0.6, TransferType::isochronous, 0x03, {7, 8}, "B")};
  const CaptureFileImport back = CaptureFileReader::read(USBPcapWriter::write(events, "export"), "x.pcapng");
  ASSERT_EQ(back.events.size(), events.size());
  EXPECT_EQ(back.comments, std::vector<std::string>{"export"});
  EXPECT_TRUE(back.notes.empty());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const TransferEvent& e = *back.events[i];
    const TransferEvent& original = events[i];
    const bool deviceB = original.deviceKey == "B";
    EXPECT_EQ(e.deviceKey, deviceB ? "1:2" : "1:1");
    EXPECT_EQ(e.deviceLabel, deviceB ? "Bus 1 \xC2\xB7 Device 2" : "Bus 1 \xC2\xB7 Device 1");
    EXPECT_EQ(e.transferType, original.transferType);
    EXPECT_EQ(e.endpointAddress, original.endpointAddress);
    EXPECT_EQ(e.direction, original.direction);
    EXPECT_EQ(e.setup, original.setup);
    const auto* bytes = original.payload.capturedPayload();
    const Bytes expected = bytes != nullptr ? bytes->bytes : Bytes{};
    EXPECT_EQ(e.payload, PayloadState::captured(expected, static_cast<std::int64_t>(expected.size())));
    EXPECT_EQ(e.status, Observed<CompletionStatus>(i == 3 ? CompletionStatus::stall : CompletionStatus::success));
    ASSERT_TRUE(e.wallClock.has_value());
    EXPECT_NEAR(e.wallClock->unixSeconds(), 1767225600.0 + original.timestamp + 0.001, 1e-6);
    EXPECT_NEAR(e.duration.value(), 0.001, 1e-9);
    const auto size = static_cast<std::int64_t>(expected.size());
    if (original.setup) {
      EXPECT_EQ(e.requestedLength, Observed<std::int64_t>(original.setup->wLength));
    } else if (original.direction == OUT) {
      EXPECT_EQ(e.requestedLength, Observed<std::int64_t>(size));
    } else {
      EXPECT_EQ(e.requestedLength, Observed<std::int64_t>::unavailable());
    }
    if (original.direction == IN) {
      EXPECT_EQ(e.actualLength, Observed<std::int64_t>(size));
    } else if (original.setup && original.setup->wLength == 0) {
      EXPECT_EQ(e.actualLength, Observed<std::int64_t>(0));
    } else {
      EXPECT_EQ(e.actualLength, Observed<std::int64_t>::unavailable());
    }
  }
}

// The real recording imported, exported and imported again keeps its
// transfers as far as the USBPcap header carries them, each at its own
// wall-clock time.
TEST(USBPcapWriter, RealRecordingRoundTrip) {
  POLLWICK_REQUIRE_FIXTURES();
  const Bytes recording =
      readFileLimited(testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng", std::uint64_t{1} << 30);
  const CaptureFileImport first = CaptureFileReader::read(recording, "usbpcap-vendor-bulk.pcapng");
  const CaptureFileImport second =
      CaptureFileReader::read(USBPcapWriter::write(first.events, "round trip"), "pollwick-transfers.pcapng");
  ASSERT_EQ(first.events.size(), second.events.size());
  ASSERT_GT(first.events.size(), 2000u);

  std::map<std::string, std::string> devices;
  for (std::size_t i = 0; i < first.events.size(); ++i) {
    SCOPED_TRACE(fmt::format("transfer {}", i + 1));
    const TransferEvent& was = *first.events[i];
    const TransferEvent& now = *second.events[i];
    ASSERT_TRUE(was.wallClock && now.wallClock);
    EXPECT_NEAR(now.wallClock->unixSeconds(), was.wallClock->unixSeconds(), 1e-7);
    EXPECT_EQ(now.transferType, was.transferType);
    EXPECT_EQ(now.endpointAddress, was.endpointAddress);
    EXPECT_EQ(now.direction, was.direction);
    EXPECT_EQ(now.setup, was.setup);
    const auto device = devices.emplace(was.deviceKey, now.deviceKey).first;
    EXPECT_EQ(device->second, now.deviceKey);
    EXPECT_TRUE(now.deviceKey.starts_with("1:"));
    const auto* bytes = was.payload.capturedPayload();
    const Bytes data = bytes != nullptr ? bytes->bytes : Bytes{};
    const auto* back = now.payload.capturedPayload();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->bytes, data);
    const bool failed = was.status.hasValue() && isFailure(was.status.value());
    EXPECT_EQ(now.status, Observed<CompletionStatus>(failed ? CompletionStatus::stall : CompletionStatus::success));
    if (was.duration.hasValue()) {
      EXPECT_NEAR(now.duration.value(), std::max(was.duration.value(), 1e-6), 1.01e-6);
    }
  }
}

}  // namespace usbpcap_writer_test
}  // namespace pollwick
