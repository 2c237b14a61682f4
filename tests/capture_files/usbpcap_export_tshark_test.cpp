// Files the USBPcap writer makes, opened by Wireshark's tools: capinfos must
// report the USBPcap link type and the comment, tshark must find no
// malformed packet and nothing to warn about, and tshark's reading of every
// transfer (grouped by IRP) must agree with the transfers written on
// endpoint, direction, transfer type, status and data length.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "test_paths.hpp"
#include "transfer_builders.hpp"

#include "pollwick/capture_files/capture_file_reader.hpp"
#include "pollwick/capture_files/usbpcap_writer.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {
namespace usbpcap_export_tshark_test {

namespace fs = std::filesystem;
using testing::findProgram;
using testing::runCommand;
using testing::shellQuoted;

using testing::splitText;

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first);
}

std::uint64_t number(const std::string& text) { return std::stoull(text, nullptr, 0); }

// What tshark saw of one transfer: the packets of one IRP.
struct Seen {
  std::uint64_t endpoint = 0;
  std::uint64_t type = 0;
  std::optional<bool> setupIn;  // bmRequestType's direction, from the setup stage
  std::optional<std::uint64_t> status;  // of the completion
  std::uint64_t dataLength = 0;        // payload bytes, setup stage excluded
  int packets = 0;
};

class TsharkExport : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"tshark", "capinfos"}) {
      if (!findProgram(tool)) POLLWICK_SKIP_FOR_WANT(tool << " (Wireshark) is not installed; the check needs it.");
    }
    ASSERT_FALSE(folder_.path().empty());
  }

  std::string tool(const std::string& arguments) {
    const std::string home = shellQuoted(folder_.path().string());
    const auto [output, status] = runCommand("HOME=" + home + " XDG_CONFIG_HOME=" + home + " " + arguments +
                                             " 2>/dev/null");
    EXPECT_EQ(status, 0) << arguments;
    return output;
  }

  // capinfos's first and last packet times, in seconds since the epoch.
  std::string packetTimes(const fs::path& file) {
    const std::string line = tool("capinfos -a -e -S -T -r " + shellQuoted(file.string()));
    const auto tab = line.find('\t');
    return tab == std::string::npos ? line : trimmed(line.substr(tab + 1, line.find_last_not_of('\n') - tab));
  }

  // Writes the events (in time order) and compares Wireshark's reading.
  void check(const std::vector<TransferPointer>& events, const std::string& comment) {
    const fs::path file = folder_.path() / "pollwick-transfers.pcapng";
    writeFileAtomically(file, ByteSpan(USBPcapWriter::write(events, comment)));
    const std::string quoted = shellQuoted(file.string());

    std::map<std::string, std::string> info;
    for (const std::string& line : splitText(tool("capinfos -E -k " + quoted), '\n')) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) info[line.substr(0, colon)] = trimmed(line.substr(colon + 1));
    }
    EXPECT_EQ(info["File encapsulation"], "USB packets with USBPcap header");
    EXPECT_EQ(info["Capture comment"], comment);

    EXPECT_EQ(tool("tshark -n -r " + quoted + " -Y '_ws.malformed || _ws.expert' -T fields -e frame.number"), "");

    std::map<std::uint64_t, Seen> seen;
    const std::string fields =
        " -T fields -E separator=/t -E occurrence=f -e usb.irp_id -e usb.irp_info.direction -e usb.endpoint_address"
        " -e usb.transfer_type -e usb.usbd_status -e usb.data_len -e usb.control_stage"
        " -e usb.bmRequestType.direction";
    for (const std::string& line : splitText(tool("tshark -n -r " + quoted + fields), '\n')) {
      if (line.empty()) continue;
      const auto f = splitText(line, '\t');
      ASSERT_EQ(f.size(), 8u) << line;
      Seen& s = seen[number(f[0])];
      ++s.packets;
      s.endpoint = number(f[2]);
      s.type = number(f[3]);
      const bool setupStage = f[6] == "0";
      if (number(f[1]) == 1) s.status = number(f[4]);
      s.dataLength += number(f[5]) - (setupStage ? 8 : 0);
      if (setupStage) s.setupIn = f[7] == "1";
    }

    // Transfers are numbered in the order of their starts, a duration (100 µs
    // when unknown) before their events' times.
    std::vector<std::pair<double, const TransferEvent*>> starts;
    for (const TransferPointer& e : events) {
      if (!e->transferType.hasValue()) continue;
      starts.emplace_back(e->timestamp - std::max(e->duration.hasValue() ? e->duration.value() : 0.0001, 1e-6), e.get());
    }
    std::stable_sort(starts.begin(), starts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::uint64_t irp = USBPcapWriter::firstIRP;
    for (const auto& [start, e] : starts) {
      const TransferType* type = e->transferType.get();
      SCOPED_TRACE(::testing::Message() << "transfer " << e->id << ", IRP " << irp);
      const Seen& s = seen[irp++];
      const auto* captured = e->payload.capturedPayload();
      const std::size_t size = captured != nullptr ? captured->bytes.size() : 0;
      const bool dataStage = e->setup && e->setup->direction() == TransferDirection::hostToDevice && size > 0;
      EXPECT_EQ(s.packets, dataStage ? 3 : 2);
      const std::uint8_t endpoint =
          e->endpointAddress.hasValue() ? e->endpointAddress.value()
                                        : (e->direction == TransferDirection::deviceToHost ? 0x80 : 0x00);
      EXPECT_EQ(s.endpoint, endpoint);
      const bool in = s.setupIn ? *s.setupIn : (s.endpoint & 0x80) != 0;
      EXPECT_EQ(in, e->direction == TransferDirection::deviceToHost);
      const std::uint64_t codes[] = {2, 0, 3, 1};  // control, isochronous, bulk, interrupt
      EXPECT_EQ(s.type, codes[static_cast<int>(*type)]);
      const bool failed = e->status.hasValue() && isFailure(e->status.value());
      EXPECT_EQ(s.status, failed ? 0xC0000004 : 0);
      EXPECT_EQ(s.dataLength, size);
    }
    EXPECT_EQ(seen.size(), irp - USBPcapWriter::firstIRP);
  }

  testing::TemporaryFolder folder_{"pollwick-export-tshark-"};
};

TransferPointer event(double t, TransferType type, std::uint8_t endpoint, Bytes data = {},
                      CompletionStatus status = CompletionStatus::success) {
  auto e = std::make_shared<TransferEvent>(testing::transferAt(t, "dev"));
  e->id = static_cast<std::uint64_t>(t * 10) + 1;
  e->transferType = type;
  e->endpointAddress = endpoint;
  e->direction = (endpoint & 0x80) != 0 ? testing::IN : testing::OUT;
  e->payload = PayloadState::captured(data, static_cast<std::int64_t>(data.size()));
  e->status = status;
  e->duration = 0.002;
  return e;
}

TransferPointer controlEvent(double t, const Bytes& setup, Bytes data = {}) {
  auto e = std::make_shared<TransferEvent>(*event(t, TransferType::control, 0x00, std::move(data)));
  e->setup = SetupPacket::fromBytes(setup);
  e->direction = e->setup->direction();
  return e;
}

TEST_F(TsharkExport, EveryKindOfTransfer) {
  auto withheld = std::make_shared<TransferEvent>(*event(1.0, TransferType::bulk, 0x81, {}));
  withheld->payload = PayloadState::withheld("biometric device");
  auto untyped = std::make_shared<TransferEvent>(*event(1.1, TransferType::bulk, 0x81));
  untyped->transferType = Observed<TransferType>::notSupported();
  auto unseenEndpoint = std::make_shared<TransferEvent>(*event(1.2, TransferType::interrupt, 0x81, {1}));
  unseenEndpoint->endpointAddress = Observed<std::uint8_t>::unavailable();
  auto pending = std::make_shared<TransferEvent>(*event(1.3, TransferType::bulk, 0x02, {2}));
  pending->status = CompletionStatus::pending;
  pending->duration = Observed<double>::unavailable();
  const std::vector<TransferPointer> events{
      controlEvent(0.0, {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}, Bytes(18, 0x12)),
      controlEvent(0.1, {0x40, 0x01, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00}, {1, 2, 3}),
      controlEvent(0.2, {0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}),
      event(0.3, TransferType::control, 0x80, {4, 5}),  // no setup seen
      event(0.4, TransferType::control, 0x00, {6}),
      event(0.5, TransferType::bulk, 0x02, Bytes(512, 0xAB)),
      event(0.6, TransferType::bulk, 0x81, Bytes(64, 0xCD), CompletionStatus::stall),
      event(0.7, TransferType::interrupt, 0x83, {7, 8}, CompletionStatus::timeout),
      event(0.8, TransferType::isochronous, 0x84, {9, 10, 11}),
      event(0.9, TransferType::isochronous, 0x05, {12}, CompletionStatus::error),
      withheld,
      untyped,
      unseenEndpoint,
      pending,
      event(1.4, TransferType::bulk, 0x02, {}, CompletionStatus::cancelled),
  };
  check(events, "Pollwick \xE2\x80\x94 15 transfers shown");
}

// Transfers with wall-clock times keep them: capinfos sees the first packet
// at the first transfer's start and the last at the last completion.
TEST_F(TsharkExport, KeepsTheCaptureClock) {
  const double zero = 1750390291.158;  // 2025-06-20 03:31:31.158 UTC
  std::vector<TransferPointer> events;
  for (double t : {0.002, 0.25, 0.5}) {
    auto e = std::make_shared<TransferEvent>(*event(t, TransferType::bulk, 0x81, {1}));
    e->wallClock = Date::fromUnixSeconds(zero + t);
    events.push_back(e);
  }
  const fs::path file = folder_.path() / "clock.pcapng";
  writeFileAtomically(file, ByteSpan(USBPcapWriter::write(events, "")));
  EXPECT_EQ(packetTimes(file), "1750390291.158000\t1750390291.658000");
}

TEST_F(TsharkExport, RealRecordingExported) {
  POLLWICK_REQUIRE_FIXTURES();
  const Bytes recording =
      readFileLimited(testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng", std::uint64_t{1} << 30);
  check(CaptureFileReader::read(recording, "usbpcap-vendor-bulk.pcapng").events, "usbpcap-vendor-bulk");
  // The export's packets span the recording's own times. Its first transfer
  // completed in the microsecond it was submitted; written as lasting the
  // shortest time the file holds, it starts a microsecond earlier.
  const auto exported = splitText(packetTimes(folder_.path() / "pollwick-transfers.pcapng"), '\t');
  const auto recorded = splitText(packetTimes(testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng"), '\t');
  ASSERT_EQ(exported.size(), 2u);
  ASSERT_EQ(recorded.size(), 2u);
  const auto micros = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
    return std::stoll(text);
  };
  EXPECT_EQ(micros(exported[0]), micros(recorded[0]) - 1);
  EXPECT_EQ(exported[1], recorded[1]);
}

}  // namespace usbpcap_export_tshark_test
}  // namespace pollwick
