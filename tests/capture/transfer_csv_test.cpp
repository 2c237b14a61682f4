#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comma_locale.hpp"
#include "pollwick/capture/transfer_csv.hpp"
#include "test_paths.hpp"

namespace pollwick {
namespace {

const std::string header =
    "event_id,timestamp_s,device,interface,endpoint,direction,type,setup,requested_length,actual_length,status,"
    "status_code,duration_ms,source,payload\n";

TransferEvent keyboardReport() {
  TransferEvent e;
  e.id = 42;
  e.timestamp = 1.5;
  e.deviceKey = "usb:1-2";
  e.deviceLabel = "Keyboard";
  e.interfaceNumber = std::int64_t{0};
  e.endpointAddress = std::uint8_t{0x81};
  e.direction = TransferDirection::deviceToHost;
  e.transferType = TransferType::interrupt;
  e.requestedLength = std::int64_t{8};
  e.actualLength = std::int64_t{8};
  e.payload = PayloadState::captured({0x01, 0x02, 0x0A}, 3);
  e.status = CompletionStatus::success;
  e.duration = 0.000125;
  e.source = CaptureSourceKind::hidManager;
  return e;
}

std::string lineOf(const TransferEvent& e) {
  std::string out;
  TransferCSV::appendLine(out, e);
  return out;
}

TEST(TransferCSVTest, HeaderAndTheDocumentedLine) {
  EXPECT_EQ(TransferCSV::header, header);
  EXPECT_EQ(TransferCSV::make(std::vector<TransferEvent>{}), header);
  EXPECT_EQ(TransferCSV::make(std::vector<TransferEvent>{keyboardReport()}),
            header + "42,1.500000,Keyboard,0,0x81,IN,interrupt,,8,8,success,,0.125,hidManager,01020A\n");

  // Shared transfers give the same text.
  const std::vector<TransferPointer> shared{std::make_shared<const TransferEvent>(keyboardReport()), nullptr};
  EXPECT_EQ(TransferCSV::make(shared), TransferCSV::make(std::vector<TransferEvent>{keyboardReport()}));
}

TEST(TransferCSVTest, EveryColumnsForms) {
  struct Case {
    const char* name;
    void (*change)(TransferEvent&);
    const char* line;
  };
  const Case cases[] = {
      {"control with setup",
       [](TransferEvent& e) {
         e.setup = SetupPacket{0x80, 6, 0x0100, 0, 18};
         e.transferType = TransferType::control;
         e.endpointAddress = std::uint8_t{0};
       },
       "42,1.500000,Keyboard,0,0x00,IN,control,8006000100001200,8,8,success,,0.125,hidManager,01020A\n"},
      {"missing values",
       [](TransferEvent& e) {
         e.endpointAddress = Observed<std::uint8_t>::unavailable();
         e.interfaceNumber = Observed<std::int64_t>::notSupported();
         e.transferType = Observed<TransferType>::unavailable();
         e.requestedLength = Observed<std::int64_t>::notSupported();
         e.actualLength = Observed<std::int64_t>::unavailable();
         e.status = Observed<CompletionStatus>::notSupported();
         e.duration = Observed<double>::unavailable();
         e.payload = PayloadState::unavailable();
       },
       "42,1.500000,Keyboard,not_supported,?,IN,unavailable,,not_supported,unavailable,not_supported,,unavailable,"
       "hidManager,unavailable\n"},
      {"endpoint not supported, withheld",
       [](TransferEvent& e) {
         e.endpointAddress = Observed<std::uint8_t>::notSupported();
         e.payload = PayloadState::withheld("biometric, private");
         e.direction = TransferDirection::hostToDevice;
         e.source = CaptureSourceKind::pollwickRequest;
       },
       "42,1.500000,Keyboard,0,n/a,OUT,interrupt,,8,8,success,,0.125,pollwickRequest,withheld\n"},
      {"truncated payload",
       [](TransferEvent& e) { e.payload = PayloadState::captured(Bytes{0xAB}, 512); },
       "42,1.500000,Keyboard,0,0x81,IN,interrupt,,8,8,success,,0.125,hidManager,AB…(512 bytes)\n"},
      {"empty payload", [](TransferEvent& e) { e.payload = PayloadState::captured({}, 0); },
       "42,1.500000,Keyboard,0,0x81,IN,interrupt,,8,8,success,,0.125,hidManager,\n"},
      {"negatives",
       [](TransferEvent& e) {
         e.timestamp = -0.25;
         e.statusCode = -536870212;
         e.status = CompletionStatus::stall;
         e.duration = 2.0;
       },
       "42,-0.250000,Keyboard,0,0x81,IN,interrupt,,8,8,stall,-536870212,2000.000,hidManager,01020A\n"},
      {"label with comma", [](TransferEvent& e) { e.deviceLabel = "Pad, left"; },
       "42,1.500000,\"Pad, left\",0,0x81,IN,interrupt,,8,8,success,,0.125,hidManager,01020A\n"},
      {"label with quote", [](TransferEvent& e) { e.deviceLabel = "5\" Pad"; },
       "42,1.500000,\"5\"\" Pad\",0,0x81,IN,interrupt,,8,8,success,,0.125,hidManager,01020A\n"},
      {"label with line breaks", [](TransferEvent& e) { e.deviceLabel = "a\nb\r\nc\rd"; },
       "42,1.500000,\"a\nb\r\nc\rd\",0,0x81,IN,interrupt,,8,8,success,,0.125,hidManager,01020A\n"},
      {"label with blanks", [](TransferEvent& e) { e.deviceLabel = " My Pad "; },
       "42,1.500000, My Pad ,0,0x81,IN,interrupt,,8,8,success,,0.125,hidManager,01020A\n"},
      {"formula", [](TransferEvent& e) { e.deviceLabel = "=HYPERLINK(\"x\")"; },
       "42,1.500000,\"'=HYPERLINK(\"\"x\"\")\",0,0x81,IN,interrupt,,8,8,success,,0.125,hidManager,01020A\n"},
      {"minus", [](TransferEvent& e) { e.deviceLabel = "-1+1"; },
       "42,1.500000,'-1+1,0,0x81,IN,interrupt,,8,8,success,,0.125,hidManager,01020A\n"},
      {"at, tab", [](TransferEvent& e) { e.deviceLabel = "\t@x"; },
       "42,1.500000,'\t@x,0,0x81,IN,interrupt,,8,8,success,,0.125,hidManager,01020A\n"},
      {"carriage return first", [](TransferEvent& e) { e.deviceLabel = "\rx"; },
       "42,1.500000,\"'\rx\",0,0x81,IN,interrupt,,8,8,success,,0.125,hidManager,01020A\n"},
      {"largest id", [](TransferEvent& e) { e.id = 18446744073709551615u; },
       "18446744073709551615,1.500000,Keyboard,0,0x81,IN,interrupt,,8,8,success,,0.125,hidManager,01020A\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferEvent e = keyboardReport();
    c.change(e);
    EXPECT_EQ(lineOf(e), c.line);
  }
}

TEST(TransferCSVTest, NumbersIgnoreACommaLocale) {
  testing::CommaLocale comma;
  if (!comma.active()) POLLWICK_SKIP_FOR_WANT("the de_DE.UTF-8 locale is not installed");
  TransferEvent e = keyboardReport();
  e.timestamp = 1234567.125;
  EXPECT_EQ(lineOf(e), "42,1234567.125000,Keyboard,0,0x81,IN,interrupt,,8,8,success,,0.125,hidManager,01020A\n");
}

}  // namespace
}  // namespace pollwick
