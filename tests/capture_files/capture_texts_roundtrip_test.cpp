// The real recording's transfers written as a capture document, as CSV and
// as a USBPcap file: each output is pinned by its SHA-256 digest, and a
// document read back writes the same bytes again.

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_paths.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/capture/transfer_csv.hpp"
#include "pollwick/capture_files/capture_file_reader.hpp"
#include "pollwick/capture_files/usbpcap_writer.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {
namespace {

ByteSpan textBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

CaptureDocument documentOf(const CaptureFileImport& import) {
  std::map<std::string, std::string> devices;
  for (const auto& e : import.events) devices.emplace(std::string(e->deviceKey), std::string(e->deviceLabel));
  return CaptureDocument::make(*UUID::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), "usbpcap-vendor-bulk",
                               CaptureDocument::Role::imported, Date{800000000}, "Pollwick test",
                               {CaptureSourceKind::captureFile}, devices, import.events, {},
                               import.droppedByCapture, import.notes);
}

TEST(CaptureTexts, RealRecordingOutputsPinnedAndStable) {
  POLLWICK_REQUIRE_FIXTURES();
  const Bytes recording =
      readFileLimited(testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng", std::uint64_t{1} << 30);
  const CaptureFileImport import = CaptureFileReader::read(recording, "usbpcap-vendor-bulk.pcapng");
  ASSERT_GT(import.events.size(), 2000u);
  // One copy of each text: every transfer of a device shares its key and label.
  std::map<std::string, const TransferEvent*> firstOfDevice;
  for (const auto& e : import.events) {
    const auto [first, added] = firstOfDevice.emplace(e->deviceKey.str(), e.get());
    EXPECT_TRUE(e->deviceKey.sharesStorageWith(first->second->deviceKey));
    EXPECT_TRUE(e->deviceLabel.sharesStorageWith(first->second->deviceLabel));
    EXPECT_TRUE(e->origin.sharesStorageWith(import.events.front()->origin));
  }

  const std::string document = documentOf(import).encoded();
  const std::string csv = TransferCSV::make(import.events);
  const Bytes pcapng = USBPcapWriter::write(import.events, "texts");
  // What these outputs were before the transfer's texts became shared; the
  // document without the parts of a second beside its wall-clock dates is
  // what it was before they were kept.
  EXPECT_EQ(Integrity::sha256Hex(textBytes(document)), "ac06339afddd1d5b03d467f9fead9337ebe262bae3cdbe180d153e3dc0b6b6d3");
  const std::string wholeSeconds = std::regex_replace(document, std::regex(R"(,"wallClockNanoseconds":[0-9]+)"), "");
  EXPECT_LT(wholeSeconds.size(), document.size());
  EXPECT_EQ(Integrity::sha256Hex(textBytes(wholeSeconds)),
            "53ae485c568d3e6c7035f8d698a1d8695f12a4953b913ff01c84d602383090de");
  EXPECT_EQ(Integrity::sha256Hex(textBytes(csv)), "88b743d323bd0a4ed60c665d909e9f242f85f518287c2fe7d32c4fe240e46a5d");
  // (The export keeps the recording's own clock.)
  EXPECT_EQ(Integrity::sha256Hex(pcapng), "ed6ad75e8316237bd097dcad0de1f21954bab56319f889405fb360075382062b");

  // write(read(x)) == x, and reading gives the imported transfers back,
  // wall-clock dates to their last bit.
  const CaptureDocument decoded = CaptureDocument::decode(document);
  EXPECT_EQ(decoded.encoded(), document);
  EXPECT_EQ(TransferCSV::make(decoded.events), csv);
  ASSERT_EQ(decoded.events.size(), import.events.size());
  for (std::size_t i = 0; i < decoded.events.size(); ++i) {
    ASSERT_EQ(*decoded.events[i], *import.events[i]) << "transfer " << i;
  }
}

}  // namespace
}  // namespace pollwick
