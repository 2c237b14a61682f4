// DFU class requests read out of captured transfers: which transfers are
// taken and on what basis, the rows of the status, state and DfuSe block 0
// data stages, the summaries and the issues.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "class_decoder_events.hpp"

#include "pollwick/discovery_decoders/dfu_decoder.hpp"

namespace pollwick {
namespace dfu_decoder_test {

using testing::controlTransfer;
using testing::dfuDevice;
using testing::interfaceOf;
using testing::Kept;
using Field = ClassDecoding::Field;
using Location = ClassDecoding::Location;

const SetupPacket getStatus{0xA1, 0x03, 0, 0, 6};

std::optional<ClassDecoding> decode(const TransferEvent& e, const CapturedDeviceInfo* device = nullptr,
                                    bool assume = true) {
  return DFUDecoder::decode(e, device, assume);
}

std::vector<Field> payloadRows(const ClassDecoding& d) {
  std::vector<Field> rows;
  for (const Field& f : d.fields) {
    if (f.location == Location::payload) rows.push_back(f);
  }
  return rows;
}

TEST(DFUDecoder, TakesOnlyClassRequestsZeroToSixToAnInterface) {
  TransferEvent noSetup = controlTransfer(1, getStatus);
  noSetup.setup.reset();
  EXPECT_FALSE(decode(noSetup));
  for (const SetupPacket setup : {SetupPacket{0xC1, 3, 0, 0, 6}, SetupPacket{0xA0, 3, 0, 0, 6},
                                  SetupPacket{0xA2, 3, 0, 0, 6}, SetupPacket{0xA1, 7, 0, 0, 6},
                                  SetupPacket{0x81, 3, 0, 0, 6}}) {
    EXPECT_FALSE(decode(controlTransfer(1, setup))) << setup.summary();
  }
  EXPECT_TRUE(decode(controlTransfer(1, SetupPacket{0x21, 6, 0, 0, 0})));
}

TEST(DFUDecoder, BasisFromDescriptorsWinsOverTheAssumption) {
  const TransferEvent e = controlTransfer(9, getStatus, {0, 100, 0, 0, 2, 0});
  EXPECT_FALSE(decode(e, nullptr, false));
  EXPECT_EQ(decode(e, nullptr, true)->basis, ClassDecoding::Basis::assumed("class requests 0–6 are DFU requests"));

  const CapturedDeviceInfo dfu = testing::deviceWith({interfaceOf(0, 0xFE, 0x01, 0x02)});
  for (const bool assume : {false, true}) {
    const auto d = decode(e, &dfu, assume);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->basis, ClassDecoding::Basis::descriptors("interface 0 class 0xFE subclass 0x01 protocol 0x02"));
  }
  const CapturedDeviceInfo cdc = testing::deviceWith({interfaceOf(0, 0x02, 0x02, 0x01)});
  EXPECT_FALSE(decode(e, &cdc, true));
  const CapturedDeviceInfo other = testing::deviceWith({interfaceOf(3, 0xFE, 0x01, 0x02)});
  EXPECT_FALSE(decode(e, &other, false));
  EXPECT_TRUE(decode(e, &other, true));

  DecodingAssumptions assumptions;
  assumptions.classRequestsAsDFU = true;
  EXPECT_EQ(DFUDecoder::decode(e, nullptr, assumptions), decode(e, nullptr, true));
}

TEST(DFUDecoder, GetStatusRowsAndSummary) {
  const auto d = decode(controlTransfer(9, getStatus, {0x00, 0x64, 0x00, 0x00, 0x02, 0x00}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->eventID, 9u);
  EXPECT_EQ(d->proto, ClassDecoding::Kind::dfu);
  EXPECT_EQ(d->title, "DFU_GETSTATUS");
  EXPECT_EQ(d->reference, "DFU 1.1 §6");
  EXPECT_EQ(d->summary, "DFU_GETSTATUS: OK, dfuIDLE, poll 100 ms");
  ASSERT_EQ(d->fields.size(), 9u);
  EXPECT_EQ(d->fields[1].meaning, "DFU_GETSTATUS");
  EXPECT_EQ(d->fields[2].value, "0x0000");
  EXPECT_EQ(d->fields[2].meaning, "Zero");
  EXPECT_EQ(d->fields[3].value, "0x0000");
  EXPECT_EQ(d->fields[3].meaning, "Interface 0");
  const std::vector<Field> expected{
      {"bStatus", "0x00", "OK: No error condition is present.", Location::payload, {0, 1}},
      {"bwPollTimeout", "100 ms", "Wait at least this long before the next DFU_GETSTATUS", Location::payload, {1, 4}},
      {"bState", "2", "dfuIDLE", Location::payload, {4, 5}},
      {"iString", "0", "No status string", Location::payload, {5, 6}},
  };
  EXPECT_EQ(payloadRows(*d), expected);
  EXPECT_TRUE(d->issues.empty());
}

TEST(DFUDecoder, GetStatusAndGetStateIssues) {
  struct Case {
    SetupPacket setup;
    Bytes bytes;
    Kept kept;
    bool stalled;
    std::string summary;
    std::vector<std::string> issues;
    std::size_t rows;
  };
  const std::string stall = "The device stalled the request (DFU 1.1: an unsupported request or an error state).";
  const std::string missing = "The capture didn't record the data stage bytes.";
  const SetupPacket getState{0xA1, 0x05, 0, 0, 1};
  const std::vector<Case> cases{
      {getStatus, {0, 1, 2, 3}, Kept::captured, false, "DFU_GETSTATUS", {"The status is 6 bytes; 4 are present."}, 5},
      {getStatus, {}, Kept::withheld, false, "DFU_GETSTATUS", {missing}, 5},
      {getStatus,
       {0x20, 0, 0, 0, 12, 3},
       Kept::captured,
       true,
       "DFU_GETSTATUS: Undefined status 0x20, Undefined state 12, poll 0 ms",
       {"bStatus isn't defined in DFU 1.1.", "bState isn't defined in DFU 1.1.", stall},
       9},
      {getState, {}, Kept::unavailable, false, "DFU_GETSTATE", {missing}, 5},
      {getState, {}, Kept::captured, false, "DFU_GETSTATE", {"The state byte is missing."}, 5},
      {getState, {0x0F}, Kept::captured, false, "DFU_GETSTATE: Undefined state 15", {}, 6},
      {SetupPacket{0x21, 0x04, 0, 0, 0}, {}, Kept::captured, true, "DFU_CLRSTATUS", {stall}, 5},
  };
  for (const Case& c : cases) {
    TransferEvent e = controlTransfer(3, c.setup, c.bytes, c.kept);
    if (c.stalled) e.status = CompletionStatus::stall;
    const auto d = decode(e);
    ASSERT_TRUE(d);
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(d->summary, c.summary);
    EXPECT_EQ(d->issues, c.issues);
    EXPECT_EQ(d->fields.size(), c.rows);
  }
  const auto state = decode(controlTransfer(3, getState, {0x0F}));
  EXPECT_EQ(state->fields.back(), (Field{"bState", "15", "Undefined state 15", Location::payload, {0, 1}}));
}

TEST(DFUDecoder, DownloadUploadAndDetachSummaries) {
  struct Case {
    TransferEvent event;
    std::string summary;
  };
  TransferEvent withheldObserved = controlTransfer(1, SetupPacket{0x21, 1, 3, 0, 2048}, {}, Kept::withheld);
  withheldObserved.actualLength = std::int64_t{1024};
  const std::vector<Case> cases{
      {controlTransfer(1, SetupPacket{0x21, 1, 3, 0, 2048}, Bytes(2048, 0xAA)), "DFU_DNLOAD block 3, 2048 bytes"},
      {withheldObserved, "DFU_DNLOAD block 3, 1024 bytes"},
      {controlTransfer(1, SetupPacket{0x21, 1, 3, 0, 2048}, {}, Kept::unavailable), "DFU_DNLOAD block 3, 2048 bytes"},
      {controlTransfer(1, SetupPacket{0x21, 1, 5, 0, 0}),
       "DFU_DNLOAD block 5, zero length: end of download (manifestation follows)"},
      {controlTransfer(1, SetupPacket{0xA1, 2, 7, 0, 64}, Bytes(16, 1)), "DFU_UPLOAD block 7, 16 bytes"},
      {controlTransfer(1, SetupPacket{0x21, 0, 1000, 0, 0}), "DFU_DETACH, timeout 1000 ms"},
      {controlTransfer(1, SetupPacket{0x21, 6, 0, 0, 0}), "DFU_ABORT"},
  };
  for (const Case& c : cases) {
    const auto d = decode(c.event);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->summary, c.summary);
    EXPECT_TRUE(payloadRows(*d).empty()) << c.summary;
  }
  const auto detach = decode(cases[5].event);
  EXPECT_EQ(detach->fields[2].value, "1000 ms");
  EXPECT_EQ(detach->fields[2].meaning, "wTimeout: the device waits this long for a USB reset");
  const auto download = decode(cases[0].event);
  EXPECT_EQ(download->fields[2].value, "3");
  EXPECT_EQ(download->fields[2].meaning, "wBlockNum: block number");
}

TEST(DFUDecoder, DfuSeCommandsInBlockZero) {
  const CapturedDeviceInfo dfuse = dfuDevice(0x011A);
  const CapturedDeviceInfo plain = dfuDevice(0x0110);
  EXPECT_TRUE(DFUDecoder::isDfuSe(&dfuse));
  EXPECT_FALSE(DFUDecoder::isDfuSe(&plain));
  EXPECT_FALSE(DFUDecoder::isDfuSe(nullptr));
  const CapturedDeviceInfo noConfiguration = testing::deviceWith({interfaceOf(0, 0xFE, 0x01, 0x02)});
  EXPECT_FALSE(DFUDecoder::isDfuSe(&noConfiguration));

  const auto download = [](Bytes bytes, std::uint16_t block = 0) {
    const auto length = static_cast<std::uint16_t>(bytes.size());
    return controlTransfer(4, SetupPacket{0x21, 1, block, 0, length}, std::move(bytes));
  };
  const auto setAddress = DFUDecoder::decode(download({0x21, 0x00, 0x00, 0x00, 0x08}), &dfuse, false);
  ASSERT_TRUE(setAddress);
  EXPECT_EQ(setAddress->summary, "DfuSe Set Address Pointer");
  const std::vector<Field> rows{
      {"DfuSe command", "0x21", "Set Address Pointer", Location::payload, {0, 1}},
      {"Address", "0x08000000", "", Location::payload, {1, 5}},
  };
  EXPECT_EQ(payloadRows(*setAddress), rows);

  const auto erase = DFUDecoder::decode(download({0x41}), &dfuse, false);
  EXPECT_EQ(erase->summary, "DfuSe Erase");
  EXPECT_EQ(payloadRows(*erase).size(), 1u);
  const auto unknown = DFUDecoder::decode(download({0x55, 1, 2, 3, 4}), &dfuse, false);
  EXPECT_EQ(unknown->summary, "DfuSe command 0x55");
  EXPECT_EQ(payloadRows(*unknown)[0].meaning, "Not in ST AN3156");
  EXPECT_EQ(payloadRows(*unknown).size(), 2u);

  const auto ordinary = DFUDecoder::decode(download({0x21, 0, 0, 0, 8}), &plain, false);
  EXPECT_EQ(ordinary->summary, "DFU_DNLOAD block 0, 5 bytes");
  EXPECT_TRUE(payloadRows(*ordinary).empty());
  const auto laterBlock = DFUDecoder::decode(download({0x21, 0, 0, 0, 8}, 2), &dfuse, false);
  EXPECT_EQ(laterBlock->summary, "DFU_DNLOAD block 2, 5 bytes");
}

}  // namespace dfu_decoder_test
}  // namespace pollwick
