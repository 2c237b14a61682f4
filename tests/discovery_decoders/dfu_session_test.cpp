// A capture's DFU traffic condensed into one session: what is counted,
// what is ignored, the record cap, cancellation and the report lines.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "class_decoder_events.hpp"

#include "pollwick/discovery_decoders/dfu_session.hpp"

namespace pollwick {
namespace dfu_session_test {

using testing::controlTransfer;
using testing::Kept;

DecodingAssumptions assumeDFU(bool on) {
  DecodingAssumptions a;
  a.classRequestsAsDFU = on;
  return a;
}

const CapturedDeviceInfo dfuInfo = testing::deviceWith({testing::interfaceOf(0, 0xFE, 0x01, 0x02)});

TransferEvent download(std::uint64_t id, std::uint16_t block, Bytes bytes) {
  const auto length = static_cast<std::uint16_t>(bytes.size());
  return controlTransfer(id, SetupPacket{0x21, 1, block, 0, length}, std::move(bytes));
}

TransferEvent status(std::uint64_t id, std::uint8_t bStatus, std::uint8_t bState) {
  return controlTransfer(id, SetupPacket{0xA1, 3, 0, 0, 6}, {bStatus, 0x0A, 0, 0, bState, 0});
}

DFUSession build(const std::vector<TransferEvent>& events, bool assume = false,
                 const CapturedDeviceInfo* device = &dfuInfo) {
  return DFUSession::build(events, "1:7", device, assumeDFU(assume));
}

TEST(DFUSession, EmptyAndIgnoredTraffic) {
  TransferEvent otherDevice = status(1, 0, 2);
  otherDevice.deviceKey = "1:8";
  otherDevice.status = CompletionStatus::stall;
  TransferEvent noSetup = testing::pipeTransfer(2, 0x81, TransferType::bulk, {1, 2, 3});
  TransferEvent notDFU = controlTransfer(3, SetupPacket{0xA1, 3, 0, 1, 6}, {0, 0, 0, 0, 2, 0});
  notDFU.status = CompletionStatus::stall;
  TransferEvent vendor = controlTransfer(4, SetupPacket{0xC0, 3, 0, 0, 6}, {0, 0, 0, 0, 2, 0});

  const DFUSession session = build({otherDevice, noSetup, notDFU, vendor});
  EXPECT_EQ(session, DFUSession("1:7"));
  EXPECT_TRUE(session.isEmpty());
  EXPECT_EQ(session.duration(), std::nullopt);
  EXPECT_EQ(session.reportLines(), std::vector<std::string>{"No DFU requests for this device in the capture."});
}

TEST(DFUSession, DownloadStatusAndReportLines) {
  TransferEvent withheldBlock = controlTransfer(5, SetupPacket{0x21, 1, 5, 0, 2048}, {}, Kept::withheld);
  withheldBlock.actualLength = Observed<std::int64_t>::unavailable();
  TransferEvent stalled = controlTransfer(13, SetupPacket{0x21, 6, 0, 0, 0});
  stalled.status = CompletionStatus::stall;
  const std::vector<TransferEvent> events{
      controlTransfer(1, SetupPacket{0x21, 0, 1000, 0, 0}),
      controlTransfer(2, SetupPacket{0x21, 0, 1000, 0, 0}),
      download(3, 2, Bytes(2048, 1)),
      download(4, 3, Bytes(2048, 2)),
      download(6, 4, Bytes(2048, 3)),
      status(7, 0, 2),
      status(8, 0, 5),
      controlTransfer(9, SetupPacket{0xA1, 3, 0, 0, 6}, {0, 0, 0, 0}),  // too short: ignored
      status(10, 7, 10),
      status(11, 7, 10),
      controlTransfer(12, SetupPacket{0xA1, 5, 0, 0, 1}, {2}),
      stalled,
      controlTransfer(14, SetupPacket{0xA1, 2, 0, 0, 64}, Bytes(64, 9)),
      controlTransfer(15, SetupPacket{0x21, 1, 6, 0, 0}),
  };
  const DFUSession s = build(events);
  EXPECT_EQ(s.records.size(), 14u);
  EXPECT_EQ(s.records[2].request, 1);
  EXPECT_EQ(s.records[2].title, "DFU_DNLOAD");
  EXPECT_EQ(s.records[2].summary, "DFU_DNLOAD block 2, 2048 bytes");
  EXPECT_EQ(s.records[11].issues,
            std::vector<std::string>{
                "The device stalled the request (DFU 1.1: an unsupported request or an error state)."});
  EXPECT_EQ(s.interfaces, std::set<std::int64_t>{0});
  EXPECT_EQ(s.downloadBlocks, 3);
  EXPECT_EQ(s.downloadBytes, 6144);
  EXPECT_EQ(s.blockNumbers, (std::set<std::int64_t>{2, 3, 4}));
  EXPECT_TRUE(s.zeroLengthDownload);
  EXPECT_EQ(s.uploadBlocks, 1);
  EXPECT_EQ(s.uploadBytes, 64);
  EXPECT_EQ(s.detachCount, 2);
  EXPECT_EQ(s.abortCount, 1);
  EXPECT_EQ(s.stalls, 1);
  EXPECT_EQ(s.states, (std::vector<std::uint8_t>{2, 5, 10}));
  EXPECT_EQ(s.errors, (std::vector<DFUSession::StatusError>{{10, 7, 10}, {11, 7, 10}}));
  ASSERT_TRUE(s.lastStatus);
  EXPECT_EQ(s.lastStatus->status, 7);
  EXPECT_FALSE(s.assumed);
  EXPECT_FALSE(s.cancelled);
  EXPECT_DOUBLE_EQ(*s.firstTimestamp, events.front().timestamp);
  EXPECT_DOUBLE_EQ(*s.lastTimestamp, events.back().timestamp);
  EXPECT_DOUBLE_EQ(*s.duration(), events.back().timestamp - events.front().timestamp);
  const std::vector<std::string> lines{
      "14 DFU requests on interface 0.",
      "DFU_DETACH 2×.",
      "Download: 3 blocks, 6144 bytes, ended with a zero-length DFU_DNLOAD.",
      "Upload: 1 block, 64 bytes.",
      "States seen: dfuIDLE → dfuDNLOAD-IDLE → dfuERROR.",
      "Last status: errVERIFY, dfuERROR, poll 10 ms.",
      "2 status errors (first: errVERIFY in dfuERROR).",
      "1 request stalled.",
      "DFU_ABORT 1×.",
  };
  EXPECT_EQ(s.reportLines(), lines);

  // A block whose bytes and length were not kept counts with 0 bytes.
  const DFUSession unfinished = build({download(3, 2, Bytes(16, 1)), withheldBlock});
  EXPECT_EQ(unfinished.downloadBlocks, 2);
  EXPECT_EQ(unfinished.downloadBytes, 16);
  EXPECT_EQ(unfinished.reportLines().at(1),
            "Download: 2 blocks, 16 bytes, no zero-length DFU_DNLOAD seen (the download didn't finish in the capture).");
}

TEST(DFUSession, AssumedRequestsOnSeveralInterfaces) {
  const std::vector<TransferEvent> events{
      controlTransfer(1, SetupPacket{0xA1, 5, 0, 2, 1}, {2}),
      controlTransfer(2, SetupPacket{0xA1, 5, 0, 0, 1}, {2}),
  };
  const DFUSession s = build(events, true);
  EXPECT_TRUE(s.assumed);
  EXPECT_EQ(s.interfaces, (std::set<std::int64_t>{0, 2}));
  EXPECT_EQ(s.reportLines().front(), "2 DFU requests on interface 0, 2.");
  EXPECT_EQ(s.reportLines().back(),
            "Some requests were read as DFU by your choice; the capture has no descriptors for that interface.");
  EXPECT_EQ(build(events, false).records.size(), 1u);
}

TEST(DFUSession, RecordCapKeepsCounting) {
  std::vector<TransferEvent> events;
  events.reserve(DFUSession::maximumRecords + 1);
  for (std::uint64_t i = 0; i <= DFUSession::maximumRecords; ++i) events.push_back(download(i + 1, 1, {0xAB}));
  const DFUSession s = build(events);
  EXPECT_EQ(s.records.size(), DFUSession::maximumRecords);
  EXPECT_TRUE(s.recordsTruncated);
  EXPECT_EQ(s.downloadBlocks, 50001);
  EXPECT_EQ(s.downloadBytes, 50001);
  EXPECT_EQ(s.records.back().eventID, DFUSession::maximumRecords);
  EXPECT_DOUBLE_EQ(*s.lastTimestamp, events.back().timestamp);
  EXPECT_EQ(s.reportLines().front(), "50000+ DFU requests on interface 0.");
}

TEST(DFUSession, CancellationStopsAtTheNextCheck) {
  std::vector<TransferPointer> events;
  for (std::uint64_t i = 0; i < 5000; ++i) events.push_back(std::make_shared<TransferEvent>(download(i + 1, 1, {1})));
  events.insert(events.begin() + 10, nullptr);
  std::stop_source source;
  source.request_stop();
  const DFUSession stoppedAtOnce = DFUSession::build(events, "1:7", &dfuInfo, {}, source.get_token());
  EXPECT_TRUE(stoppedAtOnce.cancelled);
  EXPECT_TRUE(stoppedAtOnce.isEmpty());

  const DFUSession whole = DFUSession::build(events, "1:7", &dfuInfo, {});
  EXPECT_FALSE(whole.cancelled);
  EXPECT_EQ(whole.records.size(), 5000u);
}

}  // namespace dfu_session_test
}  // namespace pollwick
