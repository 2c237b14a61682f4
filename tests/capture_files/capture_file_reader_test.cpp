#include <algorithm>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_builders.hpp"
#include "pollwick/capture_files/capture_file_reader.hpp"

namespace pollwick {
namespace capture_file_reader_test {

using namespace capture_builders;

constexpr std::uint64_t second = 1000000;  // in microseconds
constexpr std::uint64_t t0 = 1700000000 * second;
const Bytes getDescriptor{0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};
const Bytes setConfiguration{0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

CaptureFileImport readFile(const Bytes& file) { return CaptureFileReader::read(file, "capture.pcapng"); }

CaptureFileError readError(const Bytes& file, const CaptureFileReader::Options& options = {}) {
  try {
    CaptureFileReader::read(file, "capture.pcapng", options);
  } catch (const CaptureFileFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "the read succeeded";
  return CaptureFileError::empty();
}

const TransferEvent& only(const CaptureFileImport& import) {
  EXPECT_EQ(import.events.size(), 1u);
  return *import.events.at(0);
}

TEST(CaptureFileReader, SubmitAndCompletionMakeOneTransfer) {
  const Bytes file = captureOf({{t0, usbPcapSubmit(7, 0x81)},
                                {t0 + 2500, usbPcapCompletion(7, 0x81, {1, 2, 3}, 0xC0000004)}});
  const CaptureFileImport import = readFile(file);
  const TransferEvent& e = only(import);
  EXPECT_EQ(e.id, 1u);
  EXPECT_DOUBLE_EQ(e.timestamp, 0.0025);  // the completion's time; the submit is the earliest
  ASSERT_TRUE(e.wallClock.has_value());
  EXPECT_DOUBLE_EQ(e.wallClock->unixSeconds(), 1700000000.0025);
  EXPECT_EQ(e.duration, Observed<double>(0.0025));
  EXPECT_EQ(e.status, Observed<CompletionStatus>(CompletionStatus::stall));
  EXPECT_EQ(e.statusCode, 0xC0000004);
  EXPECT_EQ(e.statusText, "USBD_STATUS_STALL_PID");
  EXPECT_EQ(e.direction, TransferDirection::deviceToHost);
  EXPECT_EQ(e.endpointAddress, Observed<std::uint8_t>(0x81));
  EXPECT_EQ(e.transferType, Observed<TransferType>(TransferType::bulk));
  EXPECT_EQ(e.requestedLength, Observed<std::int64_t>::unavailable());
  EXPECT_EQ(e.actualLength, Observed<std::int64_t>(3));
  EXPECT_EQ(e.payload, PayloadState::captured({1, 2, 3}, 3));
  EXPECT_EQ(e.deviceKey, "1:5");
  EXPECT_EQ(e.deviceLabel, "Bus 1 \xC2\xB7 Device 5");
  EXPECT_EQ(e.interfaceNumber, Observed<std::int64_t>::unavailable());
  EXPECT_EQ(e.source, CaptureSourceKind::captureFile);
  EXPECT_EQ(e.origin, "capture.pcapng");
  EXPECT_TRUE(import.notes.empty());
  EXPECT_EQ(import.format, "pcapng");
  EXPECT_EQ(import.linkTypes, std::vector<std::uint32_t>{249});
  EXPECT_EQ(import.packetCount, 2);
  EXPECT_EQ(import.skippedPackets, 0);
}

TEST(CaptureFileReader, UnpairedHalves) {
  // A completion whose submit came before the capture, then a submit that
  // never completes.
  const Bytes file = captureOf({{t0, usbPcapCompletion(1, 0x81, {9})}, {t0 + 10, usbPcapSubmit(2, 0x02, {4, 5})}});
  const CaptureFileImport import = readFile(file);
  ASSERT_EQ(import.events.size(), 2u);
  const TransferEvent& completion = *import.events[0];
  EXPECT_EQ(completion.duration, Observed<double>::unavailable());
  EXPECT_EQ(completion.status, Observed<CompletionStatus>(CompletionStatus::success));
  const TransferEvent& submit = *import.events[1];
  EXPECT_EQ(submit.status, Observed<CompletionStatus>(CompletionStatus::pending));
  EXPECT_EQ(submit.actualLength, Observed<std::int64_t>::unavailable());
  EXPECT_EQ(submit.requestedLength, Observed<std::int64_t>(2));
  EXPECT_EQ(submit.payload, PayloadState::captured({4, 5}, 2));
  EXPECT_FALSE(submit.statusCode.has_value());
  EXPECT_EQ(import.notes, (std::vector<std::string>{
                              "1 transfer has no completion in the file; it is shown as pending.",
                              "1 completion had no matching submit (the capture probably started mid-transfer); "
                              "its duration is unavailable.",
                          }));
}

// The same request identifier on two interfaces names two transfers; a new
// submit under an open key closes the transfer before it as pending; equal
// times keep the order in which the transfers first appeared.
TEST(CaptureFileReader, KeysAndOrder) {
  Bytes file = captureOf(
      {
          {t0, usbPcapSubmit(3, 0x81), 0},
          {t0, usbPcapSubmit(3, 0x81), 1},
          {t0 + 5, usbPcapCompletion(3, 0x81, {1}), 1},
          {t0 + 5, usbPcapCompletion(3, 0x81, {2}), 0},
          {t0 + 6, usbPcapSubmit(4, 0x02, {7})},
          {t0 + 7, usbPcapSubmit(4, 0x02, {8})},
          {t0 + 9, usbPcapCompletion(4, 0x02)},
      },
      249, 2);
  const CaptureFileImport import = readFile(file);
  ASSERT_EQ(import.events.size(), 4u);
  // Both completed at +5 µs: interface 0's transfer appeared first.
  EXPECT_EQ(import.events[0]->payload, PayloadState::captured({2}, 1));
  EXPECT_EQ(import.events[1]->payload, PayloadState::captured({1}, 1));
  EXPECT_EQ(import.events[2]->status, Observed<CompletionStatus>(CompletionStatus::pending));
  EXPECT_EQ(import.events[2]->payload, PayloadState::captured({7}, 1));
  EXPECT_EQ(import.events[3]->status, Observed<CompletionStatus>(CompletionStatus::success));
  EXPECT_EQ(import.events[3]->payload, PayloadState::captured({8}, 1));
  for (std::size_t i = 0; i < import.events.size(); ++i) EXPECT_EQ(import.events[i]->id, i + 1);
}

TEST(CaptureFileReader, ControlTransfers) {
  // GET_DESCRIPTOR: the setup, then the reply in a completion; SET_CONFIGURATION
  // (wLength 0) carries no data at all; a control OUT request carries its
  // data behind the setup.
  const Bytes outRequest{0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0xAA, 0xBB};
  const Bytes file = captureOf({
      {t0, usbPcapControl(1, 0, false, getDescriptor, 0x80)},
      {t0 + 100, usbPcapControl(1, 3, true, Bytes(18, 0x12), 0x80)},
      {t0 + 200, usbPcapControl(2, 0, false, setConfiguration)},
      {t0 + 300, usbPcapControl(2, 3, true)},
      {t0 + 400, usbPcapControl(3, 0, false, outRequest)},
      {t0 + 500, usbPcapControl(3, 3, true)},
  });
  const CaptureFileImport import = readFile(file);
  ASSERT_EQ(import.events.size(), 3u);
  const TransferEvent& get = *import.events[0];
  EXPECT_EQ(get.direction, TransferDirection::deviceToHost);
  EXPECT_EQ(get.setup, SetupPacket::fromBytes(getDescriptor));
  EXPECT_EQ(get.requestedLength, Observed<std::int64_t>(18));
  EXPECT_EQ(get.actualLength, Observed<std::int64_t>(18));
  EXPECT_EQ(get.payload, PayloadState::captured(Bytes(18, 0x12), 18));
  const TransferEvent& set = *import.events[1];
  EXPECT_EQ(set.direction, TransferDirection::hostToDevice);
  EXPECT_EQ(set.requestedLength, Observed<std::int64_t>(0));
  EXPECT_EQ(set.actualLength, Observed<std::int64_t>(0));
  EXPECT_EQ(set.payload, PayloadState::captured({}, 0));
  const TransferEvent& out = *import.events[2];
  EXPECT_EQ(out.requestedLength, Observed<std::int64_t>(2));
  EXPECT_EQ(out.actualLength, Observed<std::int64_t>::unavailable());
  EXPECT_EQ(out.payload, PayloadState::captured({0xAA, 0xBB}, 2));
}

TEST(CaptureFileReader, MergingPieces) {
  const auto piece = [](std::optional<std::int64_t> time, Bytes data, std::optional<CompletionStatus> status) {
    Fragment f;
    f.key = "k";
    f.timestamp = time;
    f.dataOriginal = static_cast<std::int64_t>(data.size());
    if (!data.empty()) f.data = std::move(data);
    f.status = status;
    f.actual = f.dataOriginal;
    return f;
  };
  for (bool submitSide : {true, false}) {
    std::optional<Fragment> side;
    PendingTransfer::merge(side, piece(std::nullopt, {1}, CompletionStatus::success), submitSide);
    PendingTransfer::merge(side, piece(10, {2, 3}, CompletionStatus::stall), submitSide);
    PendingTransfer::merge(side, piece(20, {}, CompletionStatus::success), submitSide);
    PendingTransfer::merge(side, piece(std::nullopt, {4}, CompletionStatus::error), submitSide);
    ASSERT_TRUE(side.has_value());
    // The submit side keeps its first time, the completion side its latest.
    EXPECT_EQ(side->timestamp, submitSide ? 10 : 20);
    EXPECT_EQ(side->data, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(side->dataOriginal, 4);
    EXPECT_EQ(side->actual, 4);
    EXPECT_EQ(side->status, CompletionStatus::stall);  // a failure, once set, stays
  }
}

TEST(CaptureFileReader, TimeAxis) {
  // The earliest time of the file is 0 even when it is a submit's.
  const CaptureFileImport timed =
      readFile(captureOf({{t0 + second, usbPcapSubmit(1, 0x81)}, {t0 + 3 * second, usbPcapCompletion(1, 0x81)}}));
  EXPECT_DOUBLE_EQ(only(timed).timestamp, 2.0);

  // Simple packets before any packet with a time: no time in the file at
  // all, every event at 0 in the order of first appearance.
  Bytes file = concat({sectionHeader(false), interfaceDescription(false, 249)});
  for (const Bytes& packet : {usbPcapSubmit(2, 0x81), usbPcapSubmit(1, 0x81), usbPcapCompletion(2, 0x81)}) {
    const Bytes block = simplePacket(false, packet);
    file.insert(file.end(), block.begin(), block.end());
  }
  const CaptureFileImport untimed = readFile(file);
  ASSERT_EQ(untimed.events.size(), 2u);
  for (const TransferPointer& e : untimed.events) {
    EXPECT_EQ(e->timestamp, 0.0);
    EXPECT_FALSE(e->wallClock.has_value());
    EXPECT_EQ(e->duration, Observed<double>::unavailable());
  }
  EXPECT_EQ(untimed.events[0]->status, Observed<CompletionStatus>(CompletionStatus::success));
  EXPECT_EQ(untimed.events[1]->status, Observed<CompletionStatus>(CompletionStatus::pending));
}

TEST(CaptureFileReader, NotesOnWhatWasLeftAside) {
  Bytes cut = usbPcapCompletion(1, 0x81, Bytes(10, 0xEE));
  const std::int64_t wire = static_cast<std::int64_t>(cut.size());
  cut.resize(cut.size() - 4);
  USBPcapHeader information;
  information.transferType = 0xFE;
  DarwinHeader darwin;
  const Bytes file = concat({
      sectionHeader(false),
      interfaceDescription(false, 249),
      interfaceDescription(false, 1),
      interfaceDescription(false, 266),
      enhancedPacket(false, 0, t0, cut, wire),
      enhancedPacket(false, 0, t0, Bytes(20, 0)),
      enhancedPacket(false, 0, t0, information.bytes()),
      enhancedPacket(false, 1, t0, Bytes(60, 0)),
      enhancedPacket(false, 2, t0, darwin.bytes()),
  });
  const CaptureFileImport import = readFile(file);
  EXPECT_EQ(import.events.size(), 2u);
  EXPECT_EQ(import.packetCount, 5);
  EXPECT_EQ(import.skippedPackets, 3);
  EXPECT_EQ(import.notes,
            (std::vector<std::string>{
                "1 packet was cut short by the capture's snap length; its payload is incomplete.",
                "1 USB packet was too short to hold its capture header and was skipped.",
                "1 USB packet wasn't a data transfer (e.g. IRP information records) and was skipped.",
                "1 packet on non-USB link types was skipped.",
                "USB Darwin (macOS XHC) packets were decoded from the published header layout; the decoder hasn't "
                "been checked against a capture from current macOS.",
                "1 transfer has no completion in the file; it is shown as pending.",
                "1 completion had no matching submit (the capture probably started mid-transfer); its duration "
                "is unavailable.",
            }));
  const TransferEvent& truncated = *import.events[0];
  EXPECT_TRUE(truncated.payload.isTruncated());
  EXPECT_EQ(truncated.actualLength, Observed<std::int64_t>(10));
}

TEST(CaptureFileReader, NothingUsable) {
  const Bytes ethernet = concat({pcapHeader(false, microsecondMagic, 1), pcapRecord(false, 0, 0, Bytes(60, 0))});
  const CaptureFileError error = readError(ethernet);
  EXPECT_EQ(error, CaptureFileError::unsupportedLinkType(1, "Ethernet"));
  EXPECT_EQ(error.message(), "Link type 1 (Ethernet) isn't USB traffic Pollwick can decode.");
  EXPECT_EQ(readError(captureOf({{t0, Bytes(20, 0)}})), CaptureFileError::empty());
  EXPECT_EQ(readError(Bytes{'{', '}', ' ', ' '}).kind(), CaptureFileError::Kind::notACapture);
}

// The limit counts the transfers finished and still open, and the read stops
// as soon as they pass it.
TEST(CaptureFileReader, TransferLimit) {
  std::vector<TimedPacket> packets;
  for (std::uint64_t irp = 1; irp <= 5; ++irp) packets.push_back({t0 + irp, usbPcapSubmit(irp, 0x81)});
  packets.push_back({t0 + 9, usbPcapCompletion(1, 0x81)});
  const Bytes file = captureOf(packets);
  CaptureFileReader::Options options;
  options.maxTransfers = 4;
  EXPECT_EQ(readError(file, options), CaptureFileError::tooManyTransfers(5, 4));
  options.maxTransfers = 5;
  EXPECT_EQ(CaptureFileReader::read(file, "f", options).events.size(), 5u);
}

TEST(CaptureFileReader, ProgressAndCancellation) {
  std::vector<TimedPacket> packets;
  for (std::uint64_t irp = 1; irp <= 3000; ++irp) packets.push_back({t0 + irp, usbPcapSubmit(irp, 0x81)});
  const Bytes file = captureOf(packets);
  std::vector<double> fractions;
  CaptureFileReader::Options options;
  options.progress = [&](double f) { fractions.push_back(f); };
  EXPECT_EQ(CaptureFileReader::read(file, "f", options).events.size(), 3000u);
  // Before blocks 1024 and 2048 of the walk, then the end.
  ASSERT_EQ(fractions.size(), 3u);
  EXPECT_LT(fractions[0], fractions[1]);
  EXPECT_LE(fractions[1], 0.7);
  EXPECT_EQ(fractions[2], 1.0);

  std::stop_source stop;
  options.stop = stop.get_token();
  options.progress = [&](double) { stop.request_stop(); };
  EXPECT_THROW(CaptureFileReader::read(file, "f", options), CancellationFailure);
}

// The walk reports up to 0.7; closing, placing and numbering the transfers
// after it report the rest every 16384 transfers, each after a cancellation
// check.
TEST(CaptureFileReader, ProgressAfterTheWalk) {
  constexpr std::uint64_t count = 40000;  // all left open by the walk
  std::vector<TimedPacket> packets;
  for (std::uint64_t irp = 1; irp <= count; ++irp) packets.push_back({t0 + irp, usbPcapSubmit(irp, 0x81)});
  const Bytes file = captureOf(packets);

  std::vector<double> fractions;
  CaptureFileReader::Options options;
  options.progress = [&](double f) { fractions.push_back(f); };
  EXPECT_EQ(CaptureFileReader::read(file, "f", options).events.size(), count);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0);
  const auto walkEnd = std::upper_bound(fractions.begin(), fractions.end(), 0.7);
  EXPECT_GE(walkEnd - fractions.begin(), 30);  // the walk's reports, every 1024 packets
  // Closing 40000 open transfers, then placing and numbering 40000 events:
  // 120000 steps, a report after steps 16383, 32767, ... 114687.
  std::vector<double> expected;
  for (std::uint64_t i = 16383; i < 3 * count; i += 16384) {
    expected.push_back(0.7 + 0.3 * static_cast<double>(i) / (3.0 * count));
  }
  expected.push_back(1.0);
  const std::vector<double> after(walkEnd, fractions.end());
  ASSERT_EQ(after.size(), expected.size());
  for (std::size_t k = 0; k < after.size(); ++k) EXPECT_NEAR(after[k], expected[k], 1e-12) << k;

  // A stop asked for at the first report after the walk ends the read at the
  // next checkpoint.
  std::stop_source stop;
  options.stop = stop.get_token();
  std::vector<double> seen;
  options.progress = [&](double f) {
    seen.push_back(f);
    if (f > 0.7) stop.request_stop();
  };
  EXPECT_THROW(CaptureFileReader::read(file, "f", options), CancellationFailure);
  ASSERT_FALSE(seen.empty());
  EXPECT_NEAR(seen.back(), expected.front(), 1e-12);
}

}  // namespace capture_file_reader_test
}  // namespace pollwick
