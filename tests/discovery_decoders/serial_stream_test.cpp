// The serial line rebuilt from captured bulk data: which transfers become
// data, events or missing entries, FTDI status bytes, the limits, notes and
// cancellation, the endpoint helpers, and the text, hex and CSV renderings.

#include <cstdint>
#include <limits>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "class_decoder_events.hpp"
#include "comma_locale.hpp"

#include "pollwick/discovery_decoders/serial_stream.hpp"

namespace pollwick {
namespace serial_stream_test {

using testing::controlTransfer;
using testing::IN;
using testing::interfaceOf;
using testing::Kept;
using testing::OUT;
using testing::pipeTransfer;
using Entry = SerialStreamEntry;
using Rendering = SerialStreamBuilder::Rendering;

SerialStreamOptions options(std::int64_t maxDataBytes = 1 << 20, std::int64_t maxEntries = 1000) {
  SerialStreamOptions o;
  o.deviceKey = "1:7";
  o.outEndpoint = std::uint8_t{0x02};
  o.inEndpoint = std::uint8_t{0x81};
  o.maxDataBytes = maxDataBytes;
  o.maxEntries = maxEntries;
  return o;
}

SerialStream build(const std::vector<TransferEvent>& events, const SerialStreamOptions& o,
                   const CapturedDeviceInfo* device = nullptr, const DeviceIdentity* identity = nullptr) {
  return SerialStreamBuilder::build(events, device, identity, o);
}

Bytes sequence(std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

TEST(SerialStream, FTDIStatusBytesAreRemovedFromINData) {
  SerialStreamOptions o = options();
  o.ftdiPacketSize = 64;
  const SerialStream s = build({pipeTransfer(1, 0x81, TransferType::bulk, sequence(130)),
                                pipeTransfer(2, 0x81, TransferType::bulk, sequence(128)),
                                pipeTransfer(3, 0x81, TransferType::bulk, {0x31, 0x60}),
                                pipeTransfer(4, 0x02, TransferType::bulk, sequence(70))},
                               o);
  ASSERT_EQ(s.entries.size(), 3u);
  const Bytes first = std::get<Entry::Data>(s.entries[0].kind).bytes;
  Bytes expected;
  for (int i = 2; i < 64; ++i) expected.push_back(static_cast<std::uint8_t>(i));
  for (int i = 66; i < 128; ++i) expected.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(first, expected);
  EXPECT_EQ(std::get<Entry::Data>(s.entries[1].kind).bytes.size(), 124u);
  EXPECT_EQ(std::get<Entry::Data>(s.entries[2].kind), (Entry::Data{OUT, sequence(70)}));
  EXPECT_EQ(s.entries[2].id, 2);
  EXPECT_EQ(s.entries[2].eventID, 4u);
  EXPECT_EQ(s.bytesIn, 248);
  EXPECT_EQ(s.bytesOut, 70);
  EXPECT_EQ(s.notes, std::vector<std::string>{"Removed 12 FTDI status bytes from the IN data (2 per 64-byte packet)."});
  EXPECT_FALSE(s.truncated);

  for (const std::optional<std::int64_t> size : {std::optional<std::int64_t>(2), std::optional<std::int64_t>()}) {
    o.ftdiPacketSize = size;
    const SerialStream whole = build({pipeTransfer(1, 0x81, TransferType::bulk, sequence(130))}, o);
    EXPECT_EQ(std::get<Entry::Data>(whole.entries[0].kind).bytes, sequence(130));
    EXPECT_TRUE(whole.notes.empty());
  }
  // A huge packet size cuts only the first two bytes.
  o.ftdiPacketSize = std::numeric_limits<std::int64_t>::max();
  const SerialStream huge = build({pipeTransfer(1, 0x81, TransferType::bulk, sequence(10))}, o);
  EXPECT_EQ(std::get<Entry::Data>(huge.entries[0].kind).bytes.size(), 8u);
}

TEST(SerialStream, LimitsAndTheirNotes) {
  const std::vector<TransferEvent> three{pipeTransfer(1, 0x02, TransferType::bulk, Bytes(60, 'a')),
                                         pipeTransfer(2, 0x02, TransferType::bulk, Bytes(60, 'b')),
                                         pipeTransfer(3, 0x02, TransferType::bulk, Bytes(60, 'c'))};
  const SerialStream limited = build(three, options(100));
  EXPECT_EQ(limited.entries.size(), 2u);
  EXPECT_EQ(limited.bytesOut, 120);
  EXPECT_TRUE(limited.truncated);
  EXPECT_EQ(limited.notes, std::vector<std::string>{"The stream stopped at 2 entries / 120 bytes (limit)."});

  const SerialStream endsAtLimit = build({three[0], three[1]}, options(100));
  EXPECT_FALSE(endsAtLimit.truncated);
  EXPECT_TRUE(endsAtLimit.notes.empty());

  const SerialStream noEntries = build(three, options(100, 0));
  EXPECT_TRUE(noEntries.entries.empty());
  EXPECT_TRUE(noEntries.truncated);
  EXPECT_EQ(noEntries.notes, std::vector<std::string>{"The stream stopped at 0 entries / 0 bytes (limit)."});
  TransferEvent otherDevice = three[0];
  otherDevice.deviceKey = "1:9";
  const SerialStream nothingOfTheDevice = build({otherDevice}, options(100, 0));
  EXPECT_FALSE(nothingOfTheDevice.truncated);
  EXPECT_TRUE(nothingOfTheDevice.notes.empty());
}

TEST(SerialStream, CancellationNote) {
  std::stop_source source;
  source.request_stop();
  const std::vector<TransferEvent> events{pipeTransfer(1, 0x02, TransferType::bulk, Bytes(60, 'a'))};
  const SerialStream s = SerialStreamBuilder::build(events, nullptr, nullptr, options(10, 0), source.get_token());
  EXPECT_TRUE(s.truncated);
  EXPECT_EQ(s.notes, std::vector<std::string>{"Stopped: cancelled."});
  EXPECT_TRUE(s.entries.empty());
}

TEST(SerialStream, MissingTruncatedAndSkippedTransfers) {
  TransferEvent withheld = pipeTransfer(1, 0x81, TransferType::bulk, {});
  withheld.payload = PayloadState::withheld("policy");
  withheld.actualLength = std::int64_t{64};
  TransferEvent unavailable = pipeTransfer(2, 0x02, TransferType::bulk, {});
  unavailable.payload = PayloadState::unavailable();
  unavailable.actualLength = Observed<std::int64_t>::unavailable();
  TransferEvent cut = pipeTransfer(3, 0x81, TransferType::bulk, {});
  cut.payload = PayloadState::captured({'o', 'k'}, 512);
  TransferEvent unobserved = pipeTransfer(4, 0x81, TransferType::bulk, {'x'});
  unobserved.endpointAddress = Observed<std::uint8_t>::unavailable();
  // The direction comes from the endpoint address, not the event's field.
  TransferEvent misdirected = pipeTransfer(6, 0x81, TransferType::bulk, {'y'});
  misdirected.direction = OUT;

  const SerialStream s = build({withheld, unavailable, cut, unobserved,
                                pipeTransfer(5, 0x83, TransferType::bulk, {'z'}), misdirected,
                                pipeTransfer(7, 0x02, TransferType::bulk, {})},
                               options());
  ASSERT_EQ(s.entries.size(), 4u);
  EXPECT_EQ(std::get<Entry::Missing>(s.entries[0].kind), (Entry::Missing{IN, 64, "not kept"}));
  EXPECT_EQ(std::get<Entry::Missing>(s.entries[1].kind), (Entry::Missing{OUT, std::nullopt, "not recorded"}));
  EXPECT_EQ(std::get<Entry::Data>(s.entries[3].kind).direction, IN);
  EXPECT_EQ(s.notes, std::vector<std::string>{"Transfer 3: the capture kept only 2 bytes of the data."});

  const std::string text = SerialStreamBuilder::render(s, Rendering::text);
  EXPECT_NE(text.find("] IN (64 bytes, not kept)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] OUT (length unknown, not recorded)\n"), std::string::npos) << text;
  const std::string csv = SerialStreamBuilder::csv(s);
  EXPECT_NE(csv.find(",1,IN,missing,\"64 bytes, not kept\",\n"), std::string::npos) << csv;

  std::vector<TransferEvent> many;
  for (std::uint64_t i = 0; i < 60; ++i) {
    TransferEvent e = pipeTransfer(i, 0x02, TransferType::bulk, {});
    e.payload = PayloadState::captured({'a'}, 2);
    many.push_back(e);
  }
  const SerialStream noted = build(many, options(1 << 20, 55));
  ASSERT_EQ(noted.notes.size(), 51u);
  EXPECT_EQ(noted.notes[49], "Transfer 49: the capture kept only 1 bytes of the data.");
  EXPECT_EQ(noted.notes[50], "…");
  EXPECT_TRUE(noted.truncated);
}

TEST(SerialStream, ControlAndInterruptTrafficBecomeEvents) {
  const CapturedDeviceInfo device = testing::deviceWith({
      interfaceOf(0, 0x02, 0x02, 0x01, {{0x83, TransferType::interrupt, 8}}),
      interfaceOf(1, 0x0A, 0x00, 0x00, {{0x02, TransferType::bulk, 64}, {0x81, TransferType::bulk, 64}}),
  });
  const TransferEvent lineCoding =
      controlTransfer(1, SetupPacket{0x21, 0x20, 0, 0, 7}, {0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x08});
  const TransferEvent vendor = controlTransfer(2, SetupPacket{0x40, 0x01, 0, 0, 0});
  const TransferEvent serialState =
      pipeTransfer(3, 0x83, TransferType::interrupt, {0xA1, 0x20, 0, 0, 0, 0, 2, 0, 3, 0});
  const TransferEvent interruptOnIn = pipeTransfer(4, 0x81, TransferType::interrupt, {'n', 'o'});
  const SerialStream s = build({lineCoding, vendor, serialState, interruptOnIn}, options(), &device);
  ASSERT_EQ(s.entries.size(), 2u);
  EXPECT_EQ(std::get<Entry::Event>(s.entries[0].kind),
            (Entry::Event{"CDC SET_LINE_CODING", "SET_LINE_CODING 115200 8N1"}));
  EXPECT_EQ(std::get<Entry::Event>(s.entries[1].kind).title, "CDC SERIAL_STATE");
  const std::string text = SerialStreamBuilder::render(s, Rendering::text);
  EXPECT_EQ(text.substr(0, text.find('\n')), "[0.501000] --- CDC SET_LINE_CODING: SET_LINE_CODING 115200 8N1");
}

TEST(SerialStream, Endpoints) {
  EXPECT_EQ(SerialStreamBuilder::defaultEndpoints(nullptr), SerialStreamBuilder::Endpoints{});
  CapturedDeviceInfo::Interface vendorAlt1 = interfaceOf(0, 0xFF, 0, 0, {{0x05, TransferType::bulk, 64}});
  vendorAlt1.alternateSetting = 1;
  const CapturedDeviceInfo device = testing::deviceWith({
      vendorAlt1,
      interfaceOf(3, 0xFF, 0, 0, {{0x86, TransferType::bulk, 64}, {0x07, TransferType::bulk, 64}}),
      interfaceOf(2, 0x0A, 0, 0, {{0x84, TransferType::interrupt, 8}}),
      interfaceOf(1, 0xFF, 0, 0, {{0x83, TransferType::bulk, 64}, {0x85, TransferType::bulk, 64}}),
  });
  EXPECT_EQ(SerialStreamBuilder::defaultEndpoints(&device), (SerialStreamBuilder::Endpoints{std::nullopt, 0x83}));
  const CapturedDeviceInfo cdc = testing::deviceWith({
      interfaceOf(1, 0xFF, 0, 0, {{0x03, TransferType::bulk, 64}}),
      interfaceOf(2, 0x0A, 0, 0, {{0x82, TransferType::bulk, 64}, {0x02, TransferType::bulk, 64}}),
  });
  EXPECT_EQ(SerialStreamBuilder::defaultEndpoints(&cdc), (SerialStreamBuilder::Endpoints{0x02, 0x82}));

  TransferEvent other = pipeTransfer(1, 0x04, TransferType::bulk, {1});
  other.deviceKey = "1:9";
  TransferEvent unobserved = pipeTransfer(2, 0x06, TransferType::bulk, {1});
  unobserved.endpointAddress = Observed<std::uint8_t>::unavailable();
  const std::vector<TransferEvent> events{pipeTransfer(3, 0x81, TransferType::bulk, {1}), other, unobserved,
                                          pipeTransfer(4, 0x02, TransferType::bulk, {1}),
                                          pipeTransfer(5, 0x81, TransferType::bulk, {1}),
                                          pipeTransfer(6, 0x83, TransferType::interrupt, {1})};
  EXPECT_EQ(SerialStreamBuilder::bulkEndpoints(events, "1:7"), (std::vector<std::uint8_t>{0x02, 0x81}));
}

TEST(SerialStream, Renderings) {
  const Bytes mixed{0x48, 0x69, 0x0D, 0x0A, 0xFF};
  EXPECT_EQ(SerialStreamBuilder::renderBytes(mixed, Rendering::text), "Hi␍␊\n<FF>");
  EXPECT_EQ(SerialStreamBuilder::renderBytes(mixed, Rendering::hex), "48 69 0D 0A FF");
  EXPECT_EQ(SerialStreamBuilder::renderBytes(Bytes{0x00, 0x1B, 0x7F, 0x20, 0x7E, 0xC3}, Rendering::text),
            "␀␛␡ ~<C3>");

  SerialStream s;
  EXPECT_EQ(SerialStreamBuilder::render(s, Rendering::text), "\n");
  EXPECT_EQ(SerialStreamBuilder::csv(s), "time_s,transfer_id,direction,kind,text,hex\n");

  s.entries = {
      {0, 10, 1.25, Entry::Data{IN, {'h', 'e', 'l', 'l', 'o', 0x0A}}},
      {1, 11, 1.3, Entry::Data{OUT, {0x41, 0x54, 0x0D}}},
      {2, 12, 2.0, Entry::Event{"FTDI \"X\"", "=SUM(A1)"}},
      {3, 13, 2.5, Entry::Data{IN, {'=', '1', '+', '1', ',', '"'}}},
      {4, 14, 3.0, Entry::Missing{OUT, std::nullopt, "not recorded"}},
  };
  EXPECT_EQ(SerialStreamBuilder::render(s, Rendering::text),
            "[1.250000] IN  hello␊\n\n"
            "[1.300000] OUT AT␍\n"
            "[2.000000] --- FTDI \"X\": =SUM(A1)\n"
            "[2.500000] IN  =1+1,\"\n"
            "[3.000000] OUT (length unknown, not recorded)\n");
  EXPECT_EQ(SerialStreamBuilder::render(s, Rendering::hex).rfind("[1.250000] IN  68 65 6C 6C 6F 0A\n[1.300000] OUT 41", 0),
            0u);
  testing::CommaLocale comma;
  EXPECT_EQ(SerialStreamBuilder::csv(s),
            "time_s,transfer_id,direction,kind,text,hex\n"
            "1.250000,10,IN,data,\"hello␊\",\"68 65 6C 6C 6F 0A\"\n"
            "1.300000,11,OUT,data,\"AT␍\",\"41 54 0D\"\n"
            "2.000000,12,,event,\"FTDI \"\"X\"\": =SUM(A1)\",\n"
            "2.500000,13,IN,data,\"'=1+1,\"\"\",\"3D 31 2B 31 2C 22\"\n"
            "3.000000,14,OUT,missing,\"length unknown, not recorded\",\n");

  EXPECT_EQ(SerialStreamBuilder::rawValue(Rendering::hex), "hex");
  EXPECT_EQ(SerialStreamBuilder::renderingFromRaw("text"), Rendering::text);
  EXPECT_EQ(SerialStreamBuilder::renderingFromRaw("Text"), std::nullopt);
  EXPECT_EQ(SerialStreamBuilder::allRenderings(), (std::array<Rendering, 2>{Rendering::text, Rendering::hex}));
}

}  // namespace serial_stream_test
}  // namespace pollwick
