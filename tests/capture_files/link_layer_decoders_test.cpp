#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_builders.hpp"
#include "pollwick/capture_files/link_layer_decoders.hpp"

namespace pollwick {
namespace link_layer_decoders_test {

using namespace capture_builders;

const std::optional<std::int64_t> someTime = 1700000000123456789;

Fragment fragmentOf(const DecodeOutcome& outcome) {
  const Fragment* f = outcome.fragmentValue();
  if (f == nullptr) {
    ADD_FAILURE() << "no fragment";
    return {};
  }
  return *f;
}

Fragment usbPcap(const USBPcapHeader& h, const Bytes& payload = {}, std::int64_t originalLength = -1) {
  const Bytes packet = h.bytes(payload);
  return fragmentOf(decodeUSBPcap(someTime, packet,
                                  originalLength < 0 ? static_cast<std::int64_t>(packet.size()) : originalLength));
}

const Bytes getDescriptorSetup{0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};

TEST(USBPcapDecoder, RefusedPackets) {
  const Bytes full = USBPcapHeader{}.bytes();
  EXPECT_TRUE(decodeUSBPcap(someTime, Bytes(full.begin(), full.begin() + 26), 26).isShortHeader());
  for (std::uint16_t headerLength : {26, 40}) {
    USBPcapHeader h;
    h.headerLength = headerLength;
    Bytes packet = h.bytes();
    packet.resize(27);
    EXPECT_TRUE(decodeUSBPcap(someTime, packet, 27).isShortHeader()) << headerLength;
  }
  USBPcapHeader info;
  info.transferType = 0xFE;
  EXPECT_TRUE(decodeUSBPcap(someTime, info.bytes(), 27).isNotTransfer());
  USBPcapHeader four;
  four.transferType = 4;
  EXPECT_TRUE(decodeUSBPcap(someTime, four.bytes(), 27).isNotTransfer());

  USBPcapHeader control;
  control.transferType = 2;  // a control header without its stage byte
  EXPECT_TRUE(decodeUSBPcap(someTime, control.bytes(), 27).isShortHeader());
  control.headerLength = 28;
  control.stage = 0;
  control.dataLength = 4;
  EXPECT_TRUE(decodeUSBPcap(someTime, control.bytes({1, 2, 3, 4}), 32).isShortHeader());
  control.stage = 5;
  control.dataLength = 0;
  EXPECT_TRUE(decodeUSBPcap(someTime, control.bytes(), 28).isNotTransfer());
  control.stage = 4;
  EXPECT_TRUE(decodeUSBPcap(someTime, control.bytes(), 28).isNotTransfer());
}

TEST(USBPcapDecoder, ControlSetupStage) {
  USBPcapHeader h;
  h.headerLength = 28;
  h.irp = 4097;
  h.bus = 1;
  h.device = 5;
  h.endpoint = 0x80;
  h.transferType = 2;
  h.stage = 0;
  h.dataLength = 8;
  const Fragment f = usbPcap(h, getDescriptorSetup);
  EXPECT_EQ(f.key, "usbpcap:1:4097");
  EXPECT_EQ(f.deviceKey, "1:5");
  EXPECT_EQ(f.deviceLabel, "Bus 1 \xC2\xB7 Device 5");
  EXPECT_TRUE(f.startsTransfer);
  EXPECT_FALSE(f.isCompletion);
  EXPECT_FALSE(f.isFinal);
  EXPECT_EQ(f.timestamp, someTime);
  EXPECT_EQ(f.setup, SetupPacket::fromBytes(getDescriptorSetup));
  EXPECT_EQ(f.data, std::nullopt);
  EXPECT_EQ(f.dataOriginal, 0);
  EXPECT_EQ(f.requested, std::nullopt);
  EXPECT_EQ(f.status, std::nullopt);
  EXPECT_EQ(f.transferType, TransferType::control);
}

// USBPcap puts a control OUT request's data behind its setup stage.
TEST(USBPcapDecoder, ControlSetupStageCarriesOutData) {
  USBPcapHeader h;
  h.headerLength = 28;
  h.endpoint = 0x00;
  h.transferType = 2;
  h.stage = 0;
  h.dataLength = 8 + 512;
  const Bytes setup{0x40, 0x11, 0x06, 0x00, 0x00, 0x3C, 0x00, 0x02};
  Bytes payload = setup;
  payload.insert(payload.end(), {0xAA, 0xBB, 0xCC});  // cut by the snap length
  const Fragment f = usbPcap(h, payload, 28 + 520);
  EXPECT_EQ(f.setup, SetupPacket::fromBytes(setup));
  EXPECT_EQ(f.data, (Bytes{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(f.dataOriginal, 512);
  EXPECT_TRUE(f.startsTransfer);

  // Bytes behind the setup of an IN request are no payload.
  payload[0] = 0xC0;
  const Fragment in = usbPcap(h, payload, 28 + 520);
  EXPECT_EQ(in.data, std::nullopt);
  EXPECT_EQ(in.dataOriginal, 0);
}

TEST(USBPcapDecoder, ControlDataStatusAndCompleteStages) {
  USBPcapHeader h;
  h.headerLength = 28;
  h.transferType = 2;
  h.endpoint = 0x80;
  h.info = 1;
  h.dataLength = 3;

  h.stage = 1;
  Fragment data = usbPcap(h, {7, 8, 9});
  EXPECT_FALSE(data.startsTransfer);
  EXPECT_FALSE(data.isFinal);
  EXPECT_TRUE(data.isCompletion);
  EXPECT_EQ(data.data, (Bytes{7, 8, 9}));
  EXPECT_EQ(data.dataOriginal, 3);
  EXPECT_TRUE(data.actualFromCompletionData);
  EXPECT_EQ(data.status, CompletionStatus::success);

  for (int stage : {2, 3}) {
    h.stage = stage;
    h.dataLength = 0;
    const Fragment f = usbPcap(h);
    EXPECT_FALSE(f.startsTransfer);
    EXPECT_TRUE(f.isFinal);
    EXPECT_EQ(f.data, std::nullopt);
  }
  // A status stage seen on the submit side neither opens nor closes.
  h.info = 0;
  h.stage = 2;
  const Fragment submitted = usbPcap(h);
  EXPECT_FALSE(submitted.startsTransfer);
  EXPECT_FALSE(submitted.isFinal);
}

TEST(USBPcapDecoder, CompletionStatus) {
  USBPcapHeader h;
  h.info = 0x01;
  h.status = 0xC0000004;
  Fragment f = usbPcap(h);
  EXPECT_TRUE(f.isCompletion);
  EXPECT_TRUE(f.isFinal);
  EXPECT_FALSE(f.startsTransfer);
  EXPECT_EQ(f.status, CompletionStatus::stall);
  EXPECT_EQ(f.statusCode, 3221225476);
  EXPECT_EQ(f.statusText, "USBD_STATUS_STALL_PID");
  EXPECT_TRUE(f.actualFromCompletionData);
  EXPECT_EQ(f.requested, std::nullopt);
  EXPECT_EQ(f.actual, std::nullopt);

  h.status = 0xC0000099;
  f = usbPcap(h);
  EXPECT_EQ(f.status, CompletionStatus::error);
  EXPECT_EQ(f.statusText, "USBD_STATUS 0xC0000099");
  h.info = 0xFE;  // only bit 0 tells the direction
  EXPECT_FALSE(usbPcap(h).isCompletion);
}

TEST(USBPcapDecoder, BulkLengthsAndSnapLength) {
  USBPcapHeader h;
  h.endpoint = 0x02;
  h.dataLength = 64;
  const Bytes ten(10, 0x5A);
  Fragment out = usbPcap(h, ten, 27 + 64);
  EXPECT_EQ(out.data, ten);
  EXPECT_EQ(out.dataOriginal, 64);
  EXPECT_EQ(out.requested, 64);
  EXPECT_EQ(out.transferType, TransferType::bulk);

  h.endpoint = 0x82;
  Fragment in = usbPcap(h, ten, 27 + 64);
  EXPECT_EQ(in.requested, std::nullopt);
  EXPECT_EQ(in.dataOriginal, 64);

  // The wire length says less than the header: the bytes present count.
  in = usbPcap(h, ten, 30);
  EXPECT_EQ(in.dataOriginal, 10);
  // Announced but absent: empty data, announced length.
  Fragment empty = usbPcap(h, {}, 27 + 64);
  EXPECT_EQ(empty.data, Bytes{});
  EXPECT_EQ(empty.dataOriginal, 64);
  // No data announced: none taken, even when bytes follow.
  h.dataLength = 0;
  Fragment none = usbPcap(h, ten);
  EXPECT_EQ(none.data, std::nullopt);
  EXPECT_EQ(none.dataOriginal, 0);
}

TEST(USBPcapDecoder, TransferTypesAndIsochronousHeader) {
  const std::pair<std::uint8_t, TransferType> types[] = {{0, TransferType::isochronous},
                                                         {1, TransferType::interrupt},
                                                         {3, TransferType::bulk}};
  for (const auto& [code, type] : types) {
    USBPcapHeader h;
    h.transferType = code;
    EXPECT_EQ(usbPcap(h).transferType, type);
  }
  // The isochronous header's own fields lie before the header length.
  USBPcapHeader iso;
  iso.transferType = 0;
  iso.headerLength = 27 + 24;
  iso.dataLength = 2;
  EXPECT_EQ(usbPcap(iso, {0x61, 0x62}).data, (Bytes{0x61, 0x62}));
}

Fragment usbmon(const UsbmonHeader& h, const Bytes& payload = {}) {
  return fragmentOf(decodeUsbmon(h.bigEndian, someTime, h.bytes(payload), h.memoryMapped));
}

TEST(UsbmonDecoder, ControlSubmitSetup) {
  UsbmonHeader h;
  h.transferType = 2;
  h.endpoint = 0x80;
  h.setupFlag = 0;
  h.setup = getDescriptorSetup;
  h.length = 18;
  h.dataFlag = '<';
  h.status = -115;
  Fragment f = usbmon(h);
  EXPECT_EQ(f.key, "usbmon:2:18446612132619638272");
  EXPECT_EQ(f.deviceKey, "2:5");
  EXPECT_EQ(f.deviceLabel, "Bus 2 \xC2\xB7 Device 5");
  EXPECT_TRUE(f.startsTransfer);
  EXPECT_FALSE(f.isCompletion);
  EXPECT_EQ(f.setup, SetupPacket::fromBytes(getDescriptorSetup));
  EXPECT_EQ(f.requested, 18);
  EXPECT_EQ(f.status, std::nullopt);
  EXPECT_EQ(f.statusCode, std::nullopt);
  EXPECT_EQ(f.data, std::nullopt);
  EXPECT_FALSE(f.actualFromCompletionData);

  h.setupFlag = '-';
  EXPECT_EQ(usbmon(h).setup, std::nullopt);
  h.setupFlag = 0;
  h.transferType = 3;  // only control transfers carry a setup
  EXPECT_EQ(usbmon(h).setup, std::nullopt);
}

TEST(UsbmonDecoder, CompletionsAndEvents) {
  UsbmonHeader h;
  h.event = 'C';
  h.status = -32;
  h.length = 7;
  h.dataFlag = '>';
  Fragment c = usbmon(h);
  EXPECT_TRUE(c.isCompletion);
  EXPECT_TRUE(c.isFinal);
  EXPECT_EQ(c.status, CompletionStatus::stall);
  EXPECT_EQ(c.statusCode, -32);
  EXPECT_EQ(c.statusText, "-EPIPE");
  EXPECT_EQ(c.actual, 7);
  EXPECT_EQ(c.requested, std::nullopt);

  h.event = 'E';
  h.status = -19;
  Fragment e = usbmon(h);
  EXPECT_TRUE(e.isCompletion);
  EXPECT_EQ(e.actual, std::nullopt);
  EXPECT_EQ(e.statusText, "-ENODEV");

  h.event = 'X';
  EXPECT_TRUE(decodeUsbmon(false, someTime, h.bytes(), false).isNotTransfer());
  const Bytes short47(47, 0);
  EXPECT_TRUE(decodeUsbmon(false, someTime, short47, false).isShortHeader());
  EXPECT_TRUE(decodeUsbmon(false, someTime, Bytes(63, 0), true).isShortHeader());
  h.transferType = 9;
  h.event = 'S';
  EXPECT_EQ(usbmon(h).transferType, std::nullopt);
}

TEST(UsbmonDecoder, PayloadFlagsAndLengths) {
  UsbmonHeader h;
  h.event = 'C';
  h.length = 6;
  h.captured = 4;
  h.dataFlag = 0;
  Fragment f = usbmon(h, {1, 2, 3, 4});
  EXPECT_EQ(f.data, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(f.dataOriginal, 6);

  h.captured = 0;
  f = usbmon(h);
  EXPECT_EQ(f.data, Bytes{});
  EXPECT_EQ(f.dataOriginal, 6);

  h.captured = 100;  // more than present
  f = usbmon(h, {9});
  EXPECT_EQ(f.data, Bytes{9});
  EXPECT_EQ(f.dataOriginal, 100);

  h.dataFlag = '>';
  f = usbmon(h, {9});
  EXPECT_EQ(f.data, std::nullopt);
  EXPECT_EQ(f.dataOriginal, 0);
}

TEST(UsbmonDecoder, IsochronousDescriptorsPrecedeData) {
  UsbmonHeader h;
  h.memoryMapped = true;
  h.transferType = 0;
  h.event = 'C';
  h.descriptors = 2;
  h.captured = 3;
  Bytes payload(32, 0xEE);  // two descriptors
  payload.insert(payload.end(), {0x61, 0x62, 0x63});
  EXPECT_EQ(usbmon(h, payload).data, (Bytes{0x61, 0x62, 0x63}));

  // A count far beyond the packet is capped by its length.
  h.descriptors = 0xFFFFFFFF;
  const Fragment f = usbmon(h, payload);
  EXPECT_EQ(f.data, Bytes{});
  EXPECT_EQ(f.dataOriginal, 3);

  // The 48-byte header has no descriptors.
  h.memoryMapped = false;
  h.descriptors = 2;
  EXPECT_EQ(usbmon(h, {0x61, 0x62, 0x63}).data, (Bytes{0x61, 0x62, 0x63}));
}

TEST(UsbmonDecoder, BigEndianHeaders) {
  for (bool memoryMapped : {false, true}) {
    UsbmonHeader little;
    little.memoryMapped = memoryMapped;
    little.event = 'C';
    little.bus = 0x0102;
    little.status = -110;
    little.length = 0x01020304;
    little.captured = 2;
    UsbmonHeader big = little;
    big.bigEndian = true;
    const Fragment a = usbmon(little, {1, 2});
    const Fragment b = usbmon(big, {1, 2});
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.key, "usbmon:258:18446612132619638272");
    EXPECT_EQ(b.actual, 0x01020304);
    EXPECT_EQ(b.status, CompletionStatus::timeout);
  }
}

Fragment darwin(const DarwinHeader& h, const Bytes& payload = {}, std::int64_t originalLength = -1) {
  const Bytes packet = h.bytes(payload);
  return fragmentOf(decodeUSBDarwin(someTime, packet,
                                    originalLength < 0 ? static_cast<std::int64_t>(packet.size()) : originalLength));
}

TEST(DarwinDecoder, ControlSubmitSetupAndData) {
  DarwinHeader h;
  h.endpointType = 0;
  h.endpoint = 0x00;
  Fragment f = darwin(h, getDescriptorSetup);
  EXPECT_EQ(f.setup, SetupPacket::fromBytes(getDescriptorSetup));
  EXPECT_EQ(f.data, std::nullopt);
  EXPECT_EQ(f.dataOriginal, 0);
  EXPECT_EQ(f.requested, std::nullopt);
  EXPECT_TRUE(f.startsTransfer);
  EXPECT_EQ(f.transferType, TransferType::control);

  Bytes withData = getDescriptorSetup;
  withData.insert(withData.end(), {1, 2, 3, 4});
  f = darwin(h, withData);
  EXPECT_EQ(f.data, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(f.dataOriginal, 4);
  f = darwin(h, withData, 32 + 8 + 100);  // cut by the snap length
  EXPECT_EQ(f.dataOriginal, 100);

  EXPECT_TRUE(decodeUSBDarwin(someTime, h.bytes({1, 2, 3}), 35).isShortHeader());
}

TEST(DarwinDecoder, SubmitsCompletionsAndKeys) {
  DarwinHeader h;
  h.location = 0x00140000;
  h.device = 12;
  h.io = 77;
  h.ioLength = 512;
  Fragment submit = darwin(h);
  EXPECT_EQ(submit.key, "darwin:77");
  EXPECT_EQ(submit.deviceKey, "0x00140000:12");
  EXPECT_EQ(submit.deviceLabel, "Location 0x00140000 \xC2\xB7 Device 12");
  EXPECT_EQ(submit.requested, 512);
  EXPECT_EQ(submit.data, std::nullopt);
  EXPECT_EQ(submit.transferType, TransferType::bulk);

  h.endpointType = 9;  // an unknown type is still a transfer
  EXPECT_EQ(darwin(h, {5}).requested, 512);
  EXPECT_EQ(darwin(h, {5}).transferType, std::nullopt);

  h.request = 1;
  h.endpointType = 3;
  h.ioLength = 2;
  h.status = 0xE000404F;
  Fragment done = darwin(h, {0x10, 0x20});
  EXPECT_TRUE(done.isCompletion);
  EXPECT_TRUE(done.isFinal);
  EXPECT_EQ(done.actual, 2);
  EXPECT_EQ(done.data, (Bytes{0x10, 0x20}));
  EXPECT_EQ(done.status, CompletionStatus::stall);
  EXPECT_EQ(done.statusCode, 0xE000404F);
  EXPECT_EQ(done.statusText, "kIOUSBPipeStalled");
  EXPECT_EQ(done.transferType, TransferType::interrupt);
  EXPECT_FALSE(done.actualFromCompletionData);

  h.request = 2;
  EXPECT_TRUE(decodeUSBDarwin(someTime, h.bytes(), 32).isNotTransfer());
  h.request = 0;
  h.headerLength = 31;
  EXPECT_TRUE(decodeUSBDarwin(someTime, h.bytes(), 32).isShortHeader());
  EXPECT_TRUE(decodeUSBDarwin(someTime, Bytes(32, 0), 32).isShortHeader());  // header length 0
  Bytes claimsMore = DarwinHeader{}.bytes();
  claimsMore[2] = 40;
  EXPECT_TRUE(decodeUSBDarwin(someTime, claimsMore, 40).isShortHeader());
}

TEST(StatusTables, EveryListedCode) {
  struct Row {
    StatusMeaning meaning;
    CompletionStatus status;
    std::string text;
  };
  const Row rows[] = {
      {usbdStatus(0), CompletionStatus::success, "USBD_STATUS_SUCCESS"},
      {usbdStatus(0xC0000001), CompletionStatus::error, "USBD_STATUS_CRC"},
      {usbdStatus(0xC0000005), CompletionStatus::timeout, "USBD_STATUS_DEV_NOT_RESPONDING"},
      {usbdStatus(0xC0000008), CompletionStatus::overrun, "USBD_STATUS_DATA_OVERRUN"},
      {usbdStatus(0xC000000C), CompletionStatus::overrun, "USBD_STATUS_BUFFER_OVERRUN"},
      {usbdStatus(0xC0000030), CompletionStatus::stall, "USBD_STATUS_ENDPOINT_HALTED"},
      {usbdStatus(0xC0006000), CompletionStatus::timeout, "USBD_STATUS_TIMEOUT"},
      {usbdStatus(0xC0007000), CompletionStatus::error, "USBD_STATUS_DEVICE_GONE"},
      {usbdStatus(0xC0010000), CompletionStatus::cancelled, "USBD_STATUS_CANCELED"},
      {usbdStatus(0x0000000A), CompletionStatus::error, "USBD_STATUS 0x0000000A"},
      {linuxURBStatus(0), CompletionStatus::success, "0"},
      {linuxURBStatus(-2), CompletionStatus::cancelled, "-ENOENT"},
      {linuxURBStatus(-18), CompletionStatus::error, "-EXDEV"},
      {linuxURBStatus(-71), CompletionStatus::error, "-EPROTO"},
      {linuxURBStatus(-75), CompletionStatus::overrun, "-EOVERFLOW"},
      {linuxURBStatus(-84), CompletionStatus::error, "-EILSEQ"},
      {linuxURBStatus(-104), CompletionStatus::cancelled, "-ECONNRESET"},
      {linuxURBStatus(-108), CompletionStatus::cancelled, "-ESHUTDOWN"},
      {linuxURBStatus(-110), CompletionStatus::timeout, "-ETIMEDOUT"},
      {linuxURBStatus(-115), CompletionStatus::error, "-EINPROGRESS"},
      {linuxURBStatus(-121), CompletionStatus::error, "-EREMOTEIO"},
      {linuxURBStatus(-5), CompletionStatus::error, "-5"},
      {linuxURBStatus(7), CompletionStatus::error, "7"},
      {linuxURBStatus(INT32_MIN), CompletionStatus::error, "-2147483648"},
      {ioReturnStatus(0), CompletionStatus::success, "kIOReturnSuccess"},
      {ioReturnStatus(0xE00002D6), CompletionStatus::timeout, "kIOReturnTimeout"},
      {ioReturnStatus(0xE00002E7), CompletionStatus::error, "kIOReturnUnderrun"},
      {ioReturnStatus(0xE00002E8), CompletionStatus::overrun, "kIOReturnOverrun"},
      {ioReturnStatus(0xE00002EB), CompletionStatus::cancelled, "kIOReturnAborted"},
      {ioReturnStatus(0xE00002ED), CompletionStatus::error, "kIOReturnNotResponding"},
      {ioReturnStatus(0xE000404F), CompletionStatus::stall, "kIOUSBPipeStalled"},
      {ioReturnStatus(0xE00002BC), CompletionStatus::error, "IOReturn 0xE00002BC"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.meaning.status, row.status) << row.text;
    EXPECT_EQ(row.meaning.text, row.text);
  }
}

TEST(RawPacketDispatch, EachUSBLinkTypeHasItsDecoder) {
  UsbmonHeader mon;
  mon.bigEndian = true;
  mon.memoryMapped = true;
  RawPacket packet;
  packet.bigEndian = true;
  packet.data = mon.bytes();
  packet.originalLength = 64;
  packet.linkType = 220;
  ASSERT_TRUE(decodeRawPacket(packet).has_value());
  EXPECT_EQ(decodeRawPacket(packet)->fragmentValue()->key, "usbmon:2:18446612132619638272");
  packet.linkType = 189;  // read with the 48-byte header, the same fields
  EXPECT_NE(decodeRawPacket(packet)->fragmentValue(), nullptr);
  packet.linkType = 249;
  packet.data = USBPcapHeader{}.bytes();
  EXPECT_EQ(decodeRawPacket(packet)->fragmentValue()->key, "usbpcap:1:0");
  packet.linkType = 266;
  packet.data = DarwinHeader{}.bytes();
  EXPECT_EQ(decodeRawPacket(packet)->fragmentValue()->key, "darwin:4660");
  packet.linkType = 1;
  EXPECT_EQ(decodeRawPacket(packet), std::nullopt);
}

}  // namespace link_layer_decoders_test
}  // namespace pollwick
